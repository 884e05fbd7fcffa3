/*
 * Hands control to AppKit's run loop, whose result becomes the exit status.
 */
#include <AppKit/AppKit.h>

int main(int argc, const char* argv[])
{
    return NSApplicationMain(argc, argv);
}
