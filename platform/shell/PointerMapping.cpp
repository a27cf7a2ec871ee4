#include "platform/shell/PointerMapping.h"

#include <X11/Xlib.h>

#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <vector>

namespace PointerMapping {

namespace {

// The few libX11 calls, resolved at run time.
struct TXlib {
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XGetPointerMapping) getMapping = nullptr;
    decltype(&XSetPointerMapping) setMapping = nullptr;
    decltype(&XSync) sync = nullptr;

    bool Load()
    {
        void* lib = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return false;
        openDisplay = reinterpret_cast<decltype(openDisplay)>(::dlsym(lib, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype(closeDisplay)>(::dlsym(lib, "XCloseDisplay"));
        getMapping = reinterpret_cast<decltype(getMapping)>(::dlsym(lib, "XGetPointerMapping"));
        setMapping = reinterpret_cast<decltype(setMapping)>(::dlsym(lib, "XSetPointerMapping"));
        sync = reinterpret_cast<decltype(sync)>(::dlsym(lib, "XSync"));
        return openDisplay && closeDisplay && getMapping && setMapping && sync;
    }
};

using TMap = std::vector<unsigned char>;

// What the program changed: the display, the mapping found there and the one it set. Its
// destructor puts the found mapping back when the program ends. Each change opens a connection of
// its own: one kept open would make Xlib end the program when the server goes away first.
class TState {
public:
    ~TState() { RestoreIfOwn(); }

    bool SetSwapped(bool swap, const std::string& name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!swap)
            return set_.empty() || (name == displayName_ && restore());
        TConnection c(*this, name);
        if (!c.display)
            return false;
        const TMap now = c.Read();
        if (now.size() < 3)
            return false;
        if (!set_.empty() && name == displayName_ && now == set_)
            return true; // swapped already
        TMap swapped = now;
        std::swap(swapped[0], swapped[2]);
        if (!c.Write(swapped))
            return false;
        displayName_ = name;
        found_ = now;
        set_ = swapped;
        return true;
    }

    void RestoreIfOwn()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        restore();
    }

private:
    std::mutex mutex_;
    TXlib xlib_;
    bool loaded_ = false, loadFailed_ = false;
    std::string displayName_;
    TMap found_, set_;

    struct TConnection {
        TXlib* xlib = nullptr;
        Display* display = nullptr;
        TConnection(TState& s, const std::string& name)
        {
            if (!s.loaded_ && !s.loadFailed_)
                (s.xlib_.Load() ? s.loaded_ : s.loadFailed_) = true;
            if (!s.loaded_)
                return;
            xlib = &s.xlib_;
            display = xlib->openDisplay(name.empty() ? nullptr : name.c_str());
        }
        ~TConnection()
        {
            if (display)
                xlib->closeDisplay(display);
        }
        TMap Read()
        {
            unsigned char map[256];
            const int n = xlib->getMapping(display, map, 256);
            return n > 0 ? TMap(map, map + n) : TMap();
        }
        // A button held down makes the server answer MappingBusy: try again for a moment.
        bool Write(TMap map)
        {
            for (int attempt = 0; attempt < 20; ++attempt) {
                const int r = xlib->setMapping(display, map.data(), int(map.size()));
                xlib->sync(display, False);
                if (r == MappingSuccess)
                    return true;
                if (r != MappingBusy)
                    return false;
                ::usleep(10000);
            }
            return false;
        }
    };

    // True when nothing of ours is left on the display.
    bool restore()
    {
        if (set_.empty())
            return true;
        TConnection c(*this, displayName_);
        bool ok = true;
        if (c.display && c.Read() == set_)
            ok = c.Write(found_);
        if (ok) {
            found_.clear();
            set_.clear();
        }
        return ok;
    }
};

TState& state()
{
    static TState s;
    return s;
}

} // namespace

bool SetSwapped(bool swap, const std::string& display) { return state().SetSwapped(swap, display); }

void RestoreIfOwn() { state().RestoreIfOwn(); }

} // namespace PointerMapping
