#pragma once
// A caller and up to four async_workers sharing one piece of work, one picture at
// a time: every participant runs the same job with its own number, 0 on the
// caller. Waking a worker costs the waker a system call (about 20 us on a virtual
// machine), so the wake-ups can fan out: the caller wakes participants 1 and 2,
// and participant p wakes p + 2 before it starts. At the end the caller spins a
// little instead of sleeping: the participants end within about a share of each
// other, and a sleeping caller is woken late. The workers too spin a little after
// their share for the next picture's post, which then needs no wake-up call.
//
// A plain struct with no constructor, so that it can live in zeroed engine state.
#include <cstdint>

struct async_worker;

struct worker_team {
    using job_function = void (*)(void* context, int participant);
    static constexpr int max_workers = 4;

    // Worker i runs participant i + 1; nulls are allowed (their participants run
    // on the caller in finish). Sets each worker's spin. Only between pictures.
    static void set_workers(worker_team* team, async_worker* const* workers, int count);
    // Hands participants 1 .. participants - 1 to the workers and returns; the
    // caller then runs participant 0 itself. participants is at most 1 + the
    // number of workers set.
    static void start(worker_team* team, job_function job, void* context, int participants, bool fan_out);
    // Runs on the caller every participant that no worker took, then returns when
    // every participant has returned. The workers touch nothing of the team or the
    // job afterwards, so the caller may reuse or free both.
    static void finish(worker_team* team);

    // The workers' side (an async_worker job).
    static void run_posted(async_worker* worker, void* team, void* participant);

    async_worker* workers[max_workers];
    int worker_count;
    job_function job;
    void* context;
    int participants;
    int posted_by_caller;  // participants 1 .. posted_by_caller - 1 were posted by the caller
    bool fan_out;
    bool left_to_caller[max_workers + 1];  // set before the post that would run it
    // Participants returned; written by every participant, so on a line of its own.
    alignas(64) int finished;
    char pad[60];
};
