// Owner of the one instance of T, created with new on first use and never
// destroyed (nothing depends on its destruction).
#pragma once

#include <atomic>

template <class T>
class CSingleton {
public:
    static T *Instance()
    {
        T *instance = s_instance.load(std::memory_order_acquire);
        if (instance == nullptr) {
            T *created = new T;
            if (s_instance.compare_exchange_strong(instance, created, std::memory_order_acq_rel)) {
                instance = created;
            } else {
                delete created;  // another thread won; `instance` holds its object
            }
        }
        return instance;
    }

    CSingleton(const CSingleton &) = delete;
    CSingleton &operator=(const CSingleton &) = delete;

protected:
    CSingleton() = default;
    virtual ~CSingleton() = default;

private:
    static std::atomic<T *> s_instance;
};

template <class T>
std::atomic<T *> CSingleton<T>::s_instance{nullptr};
