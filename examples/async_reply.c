/* Sends one command in the asynchronous wait mode and waits for its reply
 * with poll() on ZelMessageFd(), as any event loop would.
 *
 *   async_reply [COMMAND [TIMEOUT_MS]]      (default: "version", 2000 ms)
 *
 * Prints the reply, or says that none came in time (the library has no
 * time-out of its own in this mode: the application keeps the time and
 * gives up with AbortCommand). */
#include <zelcomm/zelcomm.h>

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define WINDOW ((ZelWindow)1) /* any non-zero handle of our choice */
#define WAIT_ASYNC 0x100A04u  /* serial mode 0x100004, signal mode 4 (0x200), event kind 0x800 */

static int outcome; /* 0 waiting, 1 reply, -1 break or line error */
static char reply[256];

/* Runs inside ZelDispatchMessages, on our thread. */
static intptr_t on_message(void* context, ZelWindow window, unsigned message, intptr_t wParam, intptr_t lParam) {
    (void)context, (void)window, (void)lParam;
    if (message != ZEL_MSG_DEFAULT) return 0;
    if (wParam == ZEL_NOTIFY_BREAK || wParam == ZEL_NOTIFY_LINE_ERROR) {
        fprintf(stderr, "line event %ld\n", (long)wParam);
        outcome = -1;
    } else if (GetReply(reply) == 0) { /* wParam: the controller number, 0 */
        outcome = 1;
    }
    return 0;
}

static long now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

int main(int argc, char** argv) {
    const char* command = argc > 1 ? argv[1] : "version";
    const int timeout_ms = argc > 2 ? atoi(argv[2]) : 2000;
    int rc;

    ZelSetWindowProc(WINDOW, on_message, NULL);
    /* type 1 (default model), 3 axes, port and rate from ZELCOMM.INI */
    rc = InitController(1, 3, 0, 0, WINDOW, ZEL_MSG_DEFAULT, WAIT_ASYNC);
    if (rc == 0) rc = OpenController(); /* the connect sequence itself runs synchronously */
    if (rc != 0) {
        fprintf(stderr, "cannot open the controller: %d %s\n", rc, ZelLastErrorText());
        return 1;
    }
    rc = ExecuteCommand(command, 1, NULL); /* returns once the line is sent */
    if (rc != 0) {
        fprintf(stderr, "ExecuteCommand: %d %s\n", rc, ZelLastErrorText());
        CloseController();
        return 1;
    }
    struct pollfd p = {ZelMessageFd(), POLLIN, 0};
    const long deadline = now_ms() + timeout_ms;
    while (outcome == 0) {
        const long left = deadline - now_ms();
        if (left <= 0 || poll(&p, 1, (int)left) == 0) {
            printf("no reply within %d ms\n", timeout_ms);
            AbortCommand(); /* ends the wait for the reply */
            break;
        }
        ZelDispatchMessages();
    }
    if (outcome == 1) printf("%s\n", reply);
    CloseController();
    return outcome == 1 ? 0 : 1;
}
