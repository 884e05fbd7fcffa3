#pragma once

#include <Foundation/NSObject.h>

#include <functional>
#include <string>
#include <vector>

class NSNotification : public NSObject {
public:
    NSNotification(std::string name, NSObject* object) : name_(std::move(name)), object_(object) {}
    const std::string& name() const { return name_; }
    NSObject* object() const { return object_; }

private:
    std::string name_;
    NSObject* object_;
};

class NSNotificationCenter {
public:
    // `selector` runs on the main thread for every notification named `name`; object null: any sender.
    template <typename T>
    void addObserver(T* observer, void (T::*selector)(NSNotification*), const char* name, NSObject* object)
    {
        add(observer, [observer, selector](NSNotification* notification) { (observer->*selector)(notification); },
            name, object);
    }
    void removeObserver(const void* observer);
    void postNotificationName(const char* name, NSObject* object);

    // Told of the first observer of each name, so a source of such notifications can start.
    std::function<void(const std::string& name)> firstObserverOf;

private:
    struct Observation {
        const void* observer;
        std::function<void(NSNotification*)> call;
        std::string name;
        NSObject* object;
    };
    void add(const void* observer, std::function<void(NSNotification*)> call, const char* name, NSObject* object);

    std::vector<Observation> observations_;
};
