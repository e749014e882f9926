// Starts a program and times it from its start to the mapping of its top-level window, for
// bench/desktop_startup.sh:
//
//     kelm_time_to_window TITLE COMMAND [ARG ...]
//
// The window is the first top-level window titled TITLE (exactly) that is mapped after the
// start. The X server reports the mapping as an event, so no polling process competes with the
// program for the processors. Prints "MILLISECONDS CPU_MILLISECONDS PID" and leaves the
// program running: the wall-clock time to the mapping, and the processor time that all the
// program's threads had used by then (the kernel's scheduler statistics; on a machine that
// others keep busy it varies far less than the wall-clock time). Its output goes to this
// program's standard error. Exit status 1, with the reason on standard
// error, when the program ends first or no window comes within 30 seconds; 2 for bad use.
// Works in a bare X server (no window manager: top-level windows are children of the root).
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kLimit = std::chrono::seconds(30);

// The window's title: _NET_WM_NAME where set, else WM_NAME; empty when it has none.
std::string windowTitle(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t netWmName) {
    for (const xcb_atom_t property : {netWmName, xcb_atom_t(XCB_ATOM_WM_NAME)}) {
        if (property == XCB_ATOM_NONE) continue;
        const xcb_get_property_cookie_t cookie =
            xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(connection, cookie, nullptr), &std::free);
        if (reply != nullptr && reply->format == 8 && xcb_get_property_value_length(reply.get()) > 0) {
            return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
        }
    }
    return {};
}

// The processor time in milliseconds that the process's threads have run, from the scheduler's
// statistics (/proc/PID/task/*/schedstat, nanoseconds first); -1 where they cannot be read.
double processorMs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* folder = opendir(tasks.c_str());
    if (folder == nullptr) return -1;
    unsigned long long total = 0;
    bool read = false;
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;
        std::FILE* stats = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        if (stats == nullptr) continue;
        unsigned long long ran = 0;
        if (std::fscanf(stats, "%llu", &ran) == 1) {
            total += ran;
            read = true;
        }
        std::fclose(stats);
    }
    closedir(folder);
    return read ? static_cast<double>(total) / 1e6 : -1;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kelm_time_to_window TITLE COMMAND [ARG ...]\n");
        return 2;
    }
    const std::string title = argv[1];

    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        std::fprintf(stderr, "kelm_time_to_window: cannot connect to the X server (DISPLAY)\n");
        return 1;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t netWmName = atom(connection, "_NET_WM_NAME");
    // Subscribed before the start, so that no mapping can come before it.
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &events);
    if (xcb_generic_error_t* error = xcb_request_check(connection, selected)) {
        std::free(error);
        std::fprintf(stderr, "kelm_time_to_window: cannot watch the root window\n");
        return 1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, xcb_get_file_descriptor(connection));
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[2], &actions, nullptr, argv + 2, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "kelm_time_to_window: cannot start %s: %s\n", argv[2],
                     std::strerror(spawned));
        return 1;
    }

    const int fd = xcb_get_file_descriptor(connection);
    while (Clock::now() - start < kLimit) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
            const bool ours = mapped && !map->override_redirect &&
                              windowTitle(connection, map->window, netWmName) == title;
            const Clock::time_point at = Clock::now();
            std::free(event);
            if (ours) {
                const auto elapsed = std::chrono::duration<double, std::milli>(at - start);
                std::printf("%.1f %.1f %d\n", elapsed.count(), processorMs(child),
                            static_cast<int>(child));
                return 0;
            }
        }
        if (xcb_connection_has_error(connection) != 0) {
            std::fprintf(stderr, "kelm_time_to_window: the X server closed the connection\n");
            return 1;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "kelm_time_to_window: %s ended (status %d) before its window "
                                 "\"%s\" was mapped\n",
                         argv[2], status, title.c_str());
            return 1;
        }
        pollfd watched{fd, POLLIN, 0};
        poll(&watched, 1, 20);
    }
    std::fprintf(stderr, "kelm_time_to_window: no window \"%s\" within 30 s\n", title.c_str());
    return 1;
}
