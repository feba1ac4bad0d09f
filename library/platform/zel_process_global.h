// Process-wide state with an explicit lifetime. A ProcessGlobal<T> is a
// constant-initialised pointer: it registers no exit handler, so no static
// destructor can destroy its object before the library's unload hook has
// used it (a host that loaded the library with dlopen runs its exit
// handlers first). The object is created on first use; the unload hook
// releases every created object once, in reverse order of creation, when no
// other thread is inside the library. An object used again after that is
// created anew and, if never released, simply stays allocated.
#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>

namespace zel {

using ProcessGlobalRelease = void (*)(void* global);

// Records a created object for ReleaseProcessGlobals.
void RegisterProcessGlobal(void* global, ProcessGlobalRelease release);
// Destroys every object created since the last release, newest first.
void ReleaseProcessGlobals();

template <typename T>
class ProcessGlobal {
public:
    constexpr ProcessGlobal() = default;

    T& Get() {
        T* object = pointer_.load(std::memory_order_acquire);
        if (object) return *object;
        std::lock_guard<std::mutex> lock(createMutex_);
        object = pointer_.load(std::memory_order_acquire);
        if (!object) {
            object = new T;
            pointer_.store(object, std::memory_order_release);
            RegisterProcessGlobal(this, &ProcessGlobal::ReleaseThunk);
        }
        return *object;
    }

    bool Created() const { return pointer_.load(std::memory_order_acquire) != nullptr; }

    void Release() { delete pointer_.exchange(nullptr, std::memory_order_acq_rel); }

private:
    static void ReleaseThunk(void* self) { static_cast<ProcessGlobal*>(self)->Release(); }

    std::atomic<T*> pointer_{nullptr};
    std::mutex createMutex_;
};

static_assert(std::is_trivially_destructible_v<std::mutex> &&
                  std::is_trivially_destructible_v<std::atomic<void*>>,
              "a ProcessGlobal must not register an exit handler");

}  // namespace zel
