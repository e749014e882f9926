/*
 * Receives device change messages through a hidden window and turns them into callbacks. A
 * window's messages go to the thread that created it, so one thread creates the window, registers
 * for notifications and runs the message loop. The constructor waits until that thread reports
 * whether the window exists, which lets the factory return nothing on failure. Shutdown is a
 * message too: close, destroy, quit, then the loop ends and the destructor's join returns.
 */
#include "platform/device_notifications.h"

#include <windows.h>
#include <dbt.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelm::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"KelmDeviceNotifications";

// A message-only window on a thread of its own that receives WM_DEVICECHANGE for every device
// interface class; posting WM_CLOSE to it ends the thread.
class WindowNotifications final : public DeviceNotifications {
public:
    explicit WindowNotifications(Callback onChange) : onChange_(std::move(onChange)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        // The flag is tested as well as the signal, so a thread that reports before the wait
        // begins is not missed.
        started_.wait(lock, [this] { return ready_; });
    }

    ~WindowNotifications() override {
        // Posted rather than destroyed directly, because only the creating thread may destroy a
        // window. With no window the thread has already left run().
        if (window_ != nullptr) PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }

    bool running() const { return window_ != nullptr; }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // Windows calls a plain function, so the object travels in the window's user data. It is
        // still null for messages sent during creation, which fall through to the default
        // handling.
        auto* self = reinterpret_cast<WindowNotifications*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_DEVICECHANGE && self != nullptr &&
            (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE ||
             wParam == DBT_DEVNODES_CHANGED)) {
            // Runs inside the message loop, so a slow callback delays later events, and one that
            // destroys the notifier would make the thread join itself.
            self->onChange_();
            return TRUE;
        }
        if (message == WM_CLOSE) {
            DestroyWindow(window);
            return 0;
        }
        if (message == WM_DESTROY) {
            // Makes GetMessageW return 0, which ends the loop in run().
            PostQuitMessage(0);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void run() {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = procedure;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = kWindowClass;
        RegisterClassExW(&windowClass);  // fails harmlessly when registered already
        HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      instance, nullptr);
        HDEVNOTIFY registration = nullptr;
        if (window != nullptr) {
            // Set before registering, so the first notification already finds the object.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            DEV_BROADCAST_DEVICEINTERFACE_W filter{};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            registration = RegisterDeviceNotificationW(
                window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
        }
        {
            std::lock_guard lock(mutex_);
            window_ = window;
            ready_ = true;
        }
        started_.notify_all();
        // Left only after reporting; otherwise the constructor would wait forever.
        if (window == nullptr) return;
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (registration != nullptr) UnregisterDeviceNotification(registration);
    }

    Callback onChange_;
    std::mutex mutex_;
    std::condition_variable started_;
    // Separate from window_, because a null window is also a finished result.
    bool ready_ = false;
    HWND window_ = nullptr;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<DeviceNotifications> DeviceNotifications::start(Callback onChange) {
    auto notifications = std::make_unique<WindowNotifications>(std::move(onChange));
    if (!notifications->running()) return nullptr;
    return notifications;
}

}  // namespace kelm::platform
