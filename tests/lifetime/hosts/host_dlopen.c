/* A C program that loads libzelcomm.so.1 with dlopen, as plugin hosts and
   language bindings do. The exit-path tests run it.

   host_dlopen LIBRARY exit-without-dlclose   session, then exit
   host_dlopen LIBRARY several-without-dlclose
                                              the session and two more
                                              controllers in demo mode, then exit
   host_dlopen LIBRARY cycles N               N times: dlopen, a demo session,
                                              dlclose; prints the descriptors,
                                              threads and resident memory after
                                              cycle 10 and after the last one

   Every cycle first checks that the reloaded library starts fresh: the
   previous cycle left its controller connected, a fresh one is not. */
#include <zelcomm/zelcomm.h>

#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*InitFn)(int, int, int, int, ZelWindow, unsigned, unsigned);
typedef int (*VoidFn)(void);
typedef int (*StatusFn)(int*);
typedef int (*PosFn)(char*, char*, char*, char*);
typedef int (*MoveFn)(const char*, const char*, const char*, const char*);

struct Api {
    InitFn init;
    VoidFn open, close;
    StatusFn status;
    PosFn pos;
    MoveFn move;
};

/* dlsym hands out an object pointer; POSIX guarantees the conversion. */
static int Symbol(void* lib, const char* name, void* function, size_t size) {
    void* address = dlsym(lib, name);
    memcpy(function, &address, size);
    return address != NULL;
}

static int Bind(void* lib, struct Api* api) {
    return Symbol(lib, "InitController", &api->init, sizeof api->init) &&
           Symbol(lib, "OpenController", &api->open, sizeof api->open) &&
           Symbol(lib, "CloseController", &api->close, sizeof api->close) &&
           Symbol(lib, "GetStatus", &api->status, sizeof api->status) &&
           Symbol(lib, "GetPos", &api->pos, sizeof api->pos) &&
           Symbol(lib, "MoveRelative", &api->move, sizeof api->move);
}

/* A full session, leaving the controller connected when keepOpen is set. */
static int Session(const struct Api* api, int keepOpen) {
    char pos[4][256];
    int status = -1;
    if (api->init(ZEL_TYPE_DEFAULT, 3, 1, 9600, 0, 0, 0) != 0) return 1;
    if (api->open() != 0) return 2;
    if (api->status(&status) != 0) return 4;
    if (api->pos(pos[0], pos[1], pos[2], pos[3]) != 0) return 5;
    if (!keepOpen && api->close() != 0) return 6;
    return 0;
}

static int CountEntries(const char* dir) {
    DIR* d = opendir(dir);
    if (!d) return -1;
    int n = 0;
    struct dirent* e;
    while ((e = readdir(d)) != NULL)
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

static long ResidentKb(void) {
    FILE* f = fopen("/proc/self/status", "r");
    char line[256];
    long kb = -1;
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) kb = strtol(line + 6, NULL, 10);
    if (f) fclose(f);
    return kb;
}

static void PrintUsage(const char* when) {
    printf("%s fds %d threads %d rss-kb %ld\n", when, CountEntries("/proc/self/fd"), CountEntries("/proc/self/task"),
           ResidentKb());
}

static int Cycles(const char* path, int n) {
    for (int i = 1; i <= n; ++i) {
        void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        struct Api api;
        if (!lib || !Bind(lib, &api)) {
            fprintf(stderr, "host: cycle %d: %s\n", i, lib ? "missing call" : dlerror());
            return 1;
        }
        const int fresh = api.close();
        if (fresh != ZEL_ERR_NOT_CONNECTED) {
            fprintf(stderr, "host: cycle %d: the reloaded library is not fresh (CloseController %d)\n", i, fresh);
            return 1;
        }
        const int failed = Session(&api, i % 2);
        if (failed) {
            fprintf(stderr, "host: cycle %d: session step %d failed\n", i, failed);
            return 1;
        }
        dlclose(lib);
        if (dlopen(path, RTLD_NOW | RTLD_NOLOAD)) {
            fprintf(stderr, "host: cycle %d: dlclose left the library loaded\n", i);
            return 1;
        }
        if (i == 10) PrintUsage("after-10");
    }
    PrintUsage("after-last");
    return 0;
}

typedef int (*CreateFn)(ZelController**);
typedef int (*DemoFn)(ZelController*, int);
typedef int (*InitHFn)(ZelController*, int, int, int, int, ZelWindow, unsigned, unsigned);
typedef int (*OpenHFn)(ZelController*);
typedef int (*MoveHFn)(ZelController*, const char*, const char*, const char*, const char*);

/* Two controllers made by handle, each in demo mode, open and moving. */
static int OpenTwoHandles(void* lib) {
    CreateFn create;
    DemoFn demo;
    InitHFn init;
    OpenHFn open;
    MoveHFn move;
    if (!Symbol(lib, "ZelCreateController", &create, sizeof create) ||
        !Symbol(lib, "ZelSetDemoH", &demo, sizeof demo) || !Symbol(lib, "InitControllerH", &init, sizeof init) ||
        !Symbol(lib, "OpenControllerH", &open, sizeof open) || !Symbol(lib, "MoveRelativeH", &move, sizeof move))
        return 10;
    for (int i = 0; i < 2; ++i) {
        ZelController* c = NULL;
        if (create(&c) != 0) return 11;
        if (demo(c, 1) != 0) return 12;
        if (init(c, ZEL_TYPE_DEFAULT, 2, 0, 0, 0, 0, 0) != 0) return 13;
        if (open(c) != 0) return 14;
        if (move(c, "5", "5", NULL, NULL) != 0) return 15;
    }
    return 0;
}

int main(int argc, char** argv) {
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (argc < 3) return 64;
    const char* path = argv[1];
    if (strcmp(argv[2], "cycles") == 0) return Cycles(path, argc > 3 ? atoi(argv[3]) : 100);
    const int several = strcmp(argv[2], "several-without-dlclose") == 0;
    if (several || strcmp(argv[2], "exit-without-dlclose") == 0) {
        void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        struct Api api;
        if (!lib || !Bind(lib, &api)) return 1;
        int failed = Session(&api, 1);
        if (!failed && several) failed = OpenTwoHandles(lib);
        if (failed) {
            fprintf(stderr, "host: session step %d failed\n", failed);
            return 1;
        }
        exit(0);
    }
    return 64;
}
