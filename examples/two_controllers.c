/* Two controllers on two lines, each moved by its own thread at the same
 * time. Usage: two_controllers LINE_A LINE_B [ROUNDS]
 * Each thread moves its stage to targets of its own and reads the position
 * back; a reply of the other controller would show as a wrong position.
 * Prints one line per controller and exits 0 when every round matched. */
#include <zelcomm/zelcomm.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Stage {
    const char* line;
    double offset; /* targets of this stage: offset + round */
    int rounds;
    ZelController* controller;
    int matched;
    int failure;
    char reason[256];
};

static void Fail(struct Stage* s, const char* call, int code) {
    s->failure = code;
    snprintf(s->reason, sizeof s->reason, "%s: %d (%s)", call, code, ZelLastErrorText());
}

static void* Drive(void* argument) {
    struct Stage* s = argument;
    for (int round = 0; round < s->rounds; ++round) {
        char target[32], pos[4][256];
        snprintf(target, sizeof target, "%.3f", s->offset + round);
        int code = MoveAbsoluteAutoReplyH(s->controller, target, target, target, NULL);
        if (code != ZEL_OK) {
            Fail(s, "MoveAbsoluteAutoReplyH", code);
            return NULL;
        }
        code = GetPosH(s->controller, pos[0], pos[1], pos[2], pos[3]);
        if (code != ZEL_OK) {
            Fail(s, "GetPosH", code);
            return NULL;
        }
        for (int axis = 0; axis < 3; ++axis)
            if (atof(pos[axis]) == s->offset + round) ++s->matched;
    }
    return NULL;
}

static int Open(struct Stage* s) {
    int code = ZelCreateController(&s->controller);
    if (code == ZEL_OK) code = ZelSetPortH(s->controller, s->line);
    /* Port 0 and baud rate 0: the configured defaults; the line's name wins. */
    if (code == ZEL_OK) code = InitControllerH(s->controller, ZEL_TYPE_DEFAULT, 3, 0, 0, 0, 0, 0);
    if (code == ZEL_OK) code = OpenControllerH(s->controller);
    if (code != ZEL_OK) fprintf(stderr, "%s: %d (%s)\n", s->line, code, ZelLastErrorText());
    return code;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s LINE_A LINE_B [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 3 ? atoi(argv[3]) : 20;
    struct Stage stages[2] = {{argv[1], 100.0, rounds, NULL, 0, 0, ""},
                              {argv[2], -500.0, rounds, NULL, 0, 0, ""}};
    int status = 0;
    if (Open(&stages[0]) != ZEL_OK || Open(&stages[1]) != ZEL_OK) status = 1;
    pthread_t threads[2];
    if (status == 0) {
        for (int i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, Drive, &stages[i]);
        for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
    }
    for (int i = 0; i < 2 && status == 0; ++i) {
        int number = 0;
        ZelControllerNumberH(stages[i].controller, &number);
        if (stages[i].failure != 0) {
            printf("controller %d on %s: %s\n", number, stages[i].line, stages[i].reason);
            status = 1;
        } else {
            printf("controller %d on %s: %d of %d positions as commanded\n", number, stages[i].line,
                   stages[i].matched, 3 * rounds);
            if (stages[i].matched != 3 * rounds) status = 1;
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (!stages[i].controller) continue;
        CloseControllerH(stages[i].controller);
        ZelDestroyController(stages[i].controller);
    }
    return status;
}
