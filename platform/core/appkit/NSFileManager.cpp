/*
 * Answers whether a path exists by asking the workspace backend, and records each question with
 * its answer, through one shared object without state.
 */
#include <Foundation/NSFileManager.h>
#include <platform/Runtime.h>

NSFileManager* NSFileManager::defaultManager()
{
    static NSFileManager manager;  // holds nothing
    return &manager;
}

bool NSFileManager::fileExistsAtPath(const NSString& path) const
{
    const bool exists = platform::runtime().backends().workspace.fileExists(path.UTF8String());
    platform::runtime().record("fileExistsAtPath:", path.UTF8String(), exists ? "YES" : "NO");
    return exists;
}
