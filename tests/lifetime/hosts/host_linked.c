/* A C program linked with libzelcomm.so.1, as an application is. Each mode
   ends its process in one of the ways applications do; the exit-path tests
   run it and check how the process ended.

   host_linked open-and-return TYPE   session, main returns, controller open
   host_linked exit-while-waiting [calibrate]
                                      a second thread waits in ExecuteCommand
                                      (long time-out) or Calibrate while main
                                      calls exit
   host_linked exit-async-pending     an asynchronous command is pending
                                      when main returns
   host_linked exit-from-window-procedure
                                      the window procedure that receives an
                                      asynchronous reply calls exit
   host_linked several-open LINE      main returns with the library's own
                                      controller open, a second one in demo
                                      mode with an asynchronous command
                                      pending, and a third on LINE whose
                                      command another thread awaits

   Before ending, the modes print "exit-at <ms>" (CLOCK_MONOTONIC) on
   standard output, so that the test can tell how long the exit took. */
#include <zelcomm/zelcomm.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long NowMs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static void AnnounceExit(void) {
    printf("exit-at %lld\n", NowMs());
    fflush(stdout);
}

static int Fail(const char* what, int code) {
    fprintf(stderr, "host: %s returned %d: %s\n", what, code, ZelLastErrorText());
    return 1;
}

static int Session(int type, int axes, unsigned waitMode) {
    int code = InitController(type, axes, 1, 9600, 0, 0, waitMode);
    if (code != ZEL_OK) return Fail("InitController", code);
    code = OpenController();
    if (code != ZEL_OK) return Fail("OpenController", code);
    return 0;
}

static int OpenAndReturn(int type) {
    if (Session(type, 3, 0)) return 1;
    int status = -1;
    int code = GetStatus(&status);
    if (code != ZEL_OK) return Fail("GetStatus", code);
    char pos[4][256];
    code = GetPos(pos[0], pos[1], pos[2], pos[3]);
    if (code != ZEL_OK) return Fail("GetPos", code);
    AnnounceExit();
    return 0; /* the controller stays open */
}

/* On a line, "clear" answers nothing: waiting for one reply line lasts the
   time-out. In demo mode a calibration runs for seconds. */
static void* WaitForSilence(void* unused) {
    char reply[256];
    (void)unused;
    printf("waiter-returned %d\n", ExecuteCommand("clear", 1, reply));
    return NULL;
}

static void* WaitForCalibration(void* unused) {
    (void)unused;
    printf("waiter-returned %d\n", Calibrate());
    return NULL;
}

static int ExitWhileWaiting(int calibrate) {
    if (Session(ZEL_TYPE_DEFAULT, 3, 0)) return 1;
    pthread_t waiter;
    if (pthread_create(&waiter, NULL, calibrate ? WaitForCalibration : WaitForSilence, NULL) != 0) return 1;
    /* Once the waiter is inside its wait, a second command is refused. */
    usleep(300 * 1000);
    char reply[256];
    printf("second-command %d\n", ExecuteCommand("st", 1, reply));
    AnnounceExit();
    exit(0);
}

static int ExitAsyncPending(void) {
    if (Session(ZEL_TYPE_DEFAULT, 3, ZEL_WAIT_SIGNAL_ASYNC)) return 1;
    int code = ExecuteCommand("clear", 1, NULL);
    if (code != ZEL_OK) return Fail("ExecuteCommand", code);
    AnnounceExit();
    return 0;
}

/* The window procedure that receives the asynchronous reply ends the
   process from inside ZelDispatchMessages. */
static intptr_t ExitOnReply(void* context, ZelWindow window, unsigned message, intptr_t wParam, intptr_t lParam) {
    char reply[256];
    (void)context, (void)window, (void)wParam, (void)lParam;
    if (message != ZEL_MSG_DEFAULT) return 0;
    printf("reply-collected %d\n", GetReply(reply));
    AnnounceExit();
    exit(0);
}

static int ExitFromWindowProcedure(void) {
    const ZelWindow window = 0x51;
    if (ZelSetWindowProc(window, ExitOnReply, NULL) != ZEL_OK) return 1;
    int code = InitController(ZEL_TYPE_DEFAULT, 3, 1, 9600, window, ZEL_MSG_DEFAULT, ZEL_WAIT_SIGNAL_ASYNC);
    if (code != ZEL_OK) return Fail("InitController", code);
    if ((code = OpenController()) != ZEL_OK) return Fail("OpenController", code);
    if ((code = ExecuteCommand("st", 1, NULL)) != ZEL_OK) return Fail("ExecuteCommand", code);
    for (int i = 0; i < 500; ++i) {
        ZelDispatchMessages();
        usleep(2000);
    }
    fprintf(stderr, "host: no reply reached the window\n");
    return 1;
}

static ZelController* gOnLine;

static void* WaitOnTheLine(void* unused) {
    char reply[256];
    (void)unused;
    printf("waiter-returned %d\n", ExecuteCommandH(gOnLine, "clear", 1, reply));
    return NULL;
}

static int SeveralOpen(const char* line) {
    if (Session(ZEL_TYPE_DEFAULT, 3, 0)) return 1;
    ZelController* demo = NULL;
    int code = ZelCreateController(&demo);
    if (code != ZEL_OK) return Fail("ZelCreateController", code);
    if ((code = ZelSetDemoH(demo, 1)) != ZEL_OK) return Fail("ZelSetDemoH", code);
    if ((code = InitControllerH(demo, ZEL_TYPE_DEFAULT, 2, 0, 0, 0, 0, ZEL_WAIT_SIGNAL_ASYNC)) != ZEL_OK)
        return Fail("InitControllerH", code);
    if ((code = OpenControllerH(demo)) != ZEL_OK) return Fail("OpenControllerH", code);
    if ((code = ExecuteCommandH(demo, "clear", 1, NULL)) != ZEL_OK) return Fail("ExecuteCommandH", code);

    if ((code = ZelCreateController(&gOnLine)) != ZEL_OK) return Fail("ZelCreateController", code);
    if ((code = ZelSetPortH(gOnLine, line)) != ZEL_OK) return Fail("ZelSetPortH", code);
    if ((code = InitControllerH(gOnLine, ZEL_TYPE_DEFAULT, 3, 0, 0, 0, 0, 0)) != ZEL_OK)
        return Fail("InitControllerH", code);
    if ((code = OpenControllerH(gOnLine)) != ZEL_OK) return Fail("OpenControllerH", code);
    pthread_t waiter;
    if (pthread_create(&waiter, NULL, WaitOnTheLine, NULL) != 0) return 1;
    usleep(300 * 1000);
    int number = 0;
    ZelControllerNumberH(demo, &number);
    printf("demo-controller %d\n", number);
    ZelControllerNumberH(gOnLine, &number);
    printf("line-controller %d\n", number);
    AnnounceExit();
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    const char* mode = argc > 1 ? argv[1] : "";
    if (strcmp(mode, "open-and-return") == 0) return OpenAndReturn(argc > 2 ? atoi(argv[2]) : 1);
    if (strcmp(mode, "exit-while-waiting") == 0) return ExitWhileWaiting(argc > 2 && strcmp(argv[2], "calibrate") == 0);
    if (strcmp(mode, "exit-async-pending") == 0) return ExitAsyncPending();
    if (strcmp(mode, "exit-from-window-procedure") == 0) return ExitFromWindowProcedure();
    if (strcmp(mode, "several-open") == 0 && argc > 2) return SeveralOpen(argv[2]);
    fprintf(stderr, "host: unknown mode '%s'\n", mode);
    return 64;
}
