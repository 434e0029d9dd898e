/* Test helper: a desktop's launcher on a Wayland compositor. It shows a small window titled
 * "Launcher" and waits for a key press in it; then, as a launcher does when the operator picks an
 * entry, it asks the compositor for an activation token made from that key press (the compositor
 * grants one only for a real input event of a surface that has the focus), and starts the program
 * with the token in XDG_ACTIVATION_TOKEN. It prints "focused" when its window has the keyboard,
 * "token <token>" (or "token-refused") when the compositor answered, and ends with the program's
 * exit code. With --no-token it starts the program after the key press without asking for one.
 * Usage: wayland_launcher [--no-token] <program> [argument...] */
#define _GNU_SOURCE
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wayland-client.h>

enum { width = 240, height = 80 };

struct launcher {
    struct wl_compositor* compositor;
    struct wl_shm* shm;
    struct xdg_wm_base* shell;
    struct wl_seat* seat;
    struct wl_keyboard* keyboard;
    struct xdg_activation_v1* activation;
    struct wl_surface* surface;
    int configured;
    int pressed;
    uint32_t serial;
    char* token;
    int refused;
};

static void onGlobal(void* data, struct wl_registry* registry, uint32_t name, const char* interface, uint32_t version)
{
    struct launcher* l = data;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        l->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        l->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
        l->shell = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    else if (strcmp(interface, wl_seat_interface.name) == 0 && !l->seat)
        l->seat = wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5);
    else if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
        l->activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void onGlobalRemove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener registryListener = { onGlobal, onGlobalRemove };

static void onPing(void* data, struct xdg_wm_base* shell, uint32_t serial)
{
    (void)data;
    xdg_wm_base_pong(shell, serial);
}

static const struct xdg_wm_base_listener shellListener = { onPing };

static void onKeymap(void* data, struct wl_keyboard* keyboard, uint32_t format, int32_t fd, uint32_t size)
{
    (void)data, (void)keyboard, (void)format, (void)size;
    close(fd);
}

static void onEnter(void* data, struct wl_keyboard* keyboard, uint32_t serial, struct wl_surface* surface, struct wl_array* keys)
{
    (void)data, (void)keyboard, (void)serial, (void)surface, (void)keys;
    printf("focused\n");
    fflush(stdout);
}

static void onLeave(void* data, struct wl_keyboard* keyboard, uint32_t serial, struct wl_surface* surface)
{
    (void)data, (void)keyboard, (void)serial, (void)surface;
}

static void onKey(void* data, struct wl_keyboard* keyboard, uint32_t serial, uint32_t time, uint32_t key, uint32_t state)
{
    (void)keyboard, (void)time, (void)key;
    struct launcher* l = data;
    if (state == WL_KEYBOARD_KEY_STATE_PRESSED && !l->pressed) {
        l->pressed = 1;
        l->serial = serial;
    }
}

static void onModifiers(
    void* data, struct wl_keyboard* keyboard, uint32_t serial, uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group)
{
    (void)data, (void)keyboard, (void)serial, (void)depressed, (void)latched, (void)locked, (void)group;
}

static void onRepeatInfo(void* data, struct wl_keyboard* keyboard, int32_t rate, int32_t delay)
{
    (void)data, (void)keyboard, (void)rate, (void)delay;
}

static const struct wl_keyboard_listener keyboardListener = { onKeymap, onEnter, onLeave, onKey, onModifiers, onRepeatInfo };

/* A compositor driven by virtual keyboards (wtype) has a keyboard on its seat only while one is
 * connected: the keyboard is taken whenever the seat offers one. */
static void onCapabilities(void* data, struct wl_seat* seat, uint32_t capabilities)
{
    struct launcher* l = data;
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !l->keyboard) {
        l->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(l->keyboard, &keyboardListener, l);
    } else if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && l->keyboard) {
        wl_keyboard_release(l->keyboard);
        l->keyboard = NULL;
    }
}

static void onSeatName(void* data, struct wl_seat* seat, const char* name)
{
    (void)data, (void)seat, (void)name;
}

static const struct wl_seat_listener seatListener = { onCapabilities, onSeatName };

static void onSurfaceConfigure(void* data, struct xdg_surface* surface, uint32_t serial)
{
    struct launcher* l = data;
    xdg_surface_ack_configure(surface, serial);
    l->configured = 1;
}

static const struct xdg_surface_listener surfaceListener = { onSurfaceConfigure };

static void onToplevelConfigure(void* data, struct xdg_toplevel* toplevel, int32_t w, int32_t h, struct wl_array* states)
{
    (void)data, (void)toplevel, (void)w, (void)h, (void)states;
}

static void onToplevelClose(void* data, struct xdg_toplevel* toplevel)
{
    (void)data, (void)toplevel;
}

/* xdg_wm_base is bound at version 1: the later events of xdg_toplevel are never sent. */
static const struct xdg_toplevel_listener toplevelListener = { .configure = onToplevelConfigure, .close = onToplevelClose };

static void onToken(void* data, struct xdg_activation_token_v1* token, const char* text)
{
    struct launcher* l = data;
    l->token = strdup(text);
    xdg_activation_token_v1_destroy(token);
}

static const struct xdg_activation_token_v1_listener tokenListener = { onToken };

/* One grey picture of the window's size, so that the compositor maps it. */
static struct wl_buffer* picture(struct launcher* l)
{
    const int stride = width * 4, size = stride * height;
    int fd = memfd_create("launcher", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0)
        return NULL;
    uint32_t* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED)
        return NULL;
    for (int i = 0; i < width * height; ++i)
        pixels[i] = 0xff808080;
    munmap(pixels, size);
    struct wl_shm_pool* pool = wl_shm_create_pool(l->shm, fd, size);
    struct wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

int main(int argc, char** argv)
{
    int first = 1, askForToken = 1;
    if (argc > 1 && strcmp(argv[1], "--no-token") == 0)
        askForToken = 0, first = 2;
    if (argc <= first) {
        fprintf(stderr, "usage: wayland_launcher [--no-token] <program> [argument...]\n");
        return 2;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wayland_launcher: cannot connect to the Wayland display\n");
        return 1;
    }
    struct launcher l = { 0 };
    wl_registry_add_listener(wl_display_get_registry(display), &registryListener, &l);
    wl_display_roundtrip(display);
    if (!l.compositor || !l.shm || !l.shell || !l.seat || !l.activation) {
        fprintf(stderr, "wayland_launcher: the compositor lacks wl_compositor, wl_shm, xdg_wm_base, wl_seat or xdg_activation_v1\n");
        return 1;
    }
    xdg_wm_base_add_listener(l.shell, &shellListener, &l);
    wl_seat_add_listener(l.seat, &seatListener, &l);

    l.surface = wl_compositor_create_surface(l.compositor);
    struct xdg_surface* surface = xdg_wm_base_get_xdg_surface(l.shell, l.surface);
    xdg_surface_add_listener(surface, &surfaceListener, &l);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
    xdg_toplevel_add_listener(toplevel, &toplevelListener, &l);
    xdg_toplevel_set_title(toplevel, "Launcher");
    xdg_toplevel_set_app_id(toplevel, "launcher");
    wl_surface_commit(l.surface);
    while (!l.configured && wl_display_dispatch(display) != -1) { }
    struct wl_buffer* buffer = picture(&l);
    if (!buffer) {
        perror("wayland_launcher: the window's picture");
        return 1;
    }
    wl_surface_attach(l.surface, buffer, 0, 0);
    wl_surface_commit(l.surface);

    while (!l.pressed && wl_display_dispatch(display) != -1) { }
    if (askForToken) {
        struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(l.activation);
        xdg_activation_token_v1_add_listener(token, &tokenListener, &l);
        xdg_activation_token_v1_set_serial(token, l.serial, l.seat);
        xdg_activation_token_v1_set_surface(token, l.surface);
        xdg_activation_token_v1_set_app_id(token, "com.vellumcord.cockpit");
        xdg_activation_token_v1_commit(token);
        while (!l.token && wl_display_dispatch(display) != -1) { }
        if (!l.token) {
            printf("token-refused\n");
            return 1;
        }
        printf("token %s\n", l.token);
        setenv("XDG_ACTIVATION_TOKEN", l.token, 1);
    }
    fflush(stdout);

    pid_t child = fork();
    if (child == 0) {
        execvp(argv[first], argv + first);
        perror("wayland_launcher: exec");
        _exit(127);
    }
    int status = 0;
    /* The compositor must keep hearing from the launcher while the program runs. */
    while (waitpid(child, &status, WNOHANG) == 0) {
        wl_display_roundtrip(display);
        usleep(50000);
    }
    printf("ended %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    fflush(stdout);
    /* Its window stays until standard input closes, so that the test sees where the focus went
     * while the launcher is still there to hold it. */
    struct pollfd watched[] = { { .fd = STDIN_FILENO, .events = POLLIN }, { .fd = wl_display_get_fd(display), .events = POLLIN } };
    char ignored[256];
    while (wl_display_flush(display) != -1 && poll(watched, 2, -1) > 0) {
        if (watched[0].revents && read(STDIN_FILENO, ignored, sizeof ignored) <= 0)
            break;
        if (watched[1].revents && wl_display_dispatch(display) == -1)
            break;
    }
    wl_display_disconnect(display);
    return 0;
}
