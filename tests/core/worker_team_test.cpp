#include "core/threads/worker_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/threads/async_worker.h"

namespace {

// What each participant saw in one round.
struct round_record {
    int runs[worker_team::max_workers + 1] = {};
    std::thread::id thread[worker_team::max_workers + 1];
    int sleep_ms = 0;  // participant 1 sleeps this long
};

void record(void* context, int participant) {
    auto* r = static_cast<round_record*>(context);
    if (participant == 1 && r->sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(r->sleep_ms));
    ++r->runs[participant];
    r->thread[participant] = std::this_thread::get_id();
}

struct pool {
    std::vector<async_worker_ptr> owned;
    async_worker* workers[worker_team::max_workers] = {};
    pool() {
        for (auto& w : workers) {
            owned.emplace_back(async_worker::create(false, "tqcc"));
            w = owned.back().get();
        }
    }
};

}  // namespace

// Every participant runs exactly once a round, on a worker when it has one and on the caller
// otherwise, however many participants, workers (nulls among them) and whichever wake-up order.
TEST(worker_team, every_participant_runs_once_a_round) {
    pool p;
    struct row {
        int workers;
        int participants;
        bool null_second;  // worker slot 1 left empty
    };
    const row rows[] = {{0, 1, false}, {0, 3, false}, {1, 2, false}, {2, 3, false}, {3, 4, false},
                        {4, 5, false}, {4, 3, false}, {4, 5, true},  {3, 4, true}};
    for (const row r : rows)
        for (bool fan_out : {false, true}) {
            SCOPED_TRACE(testing::Message() << r.workers << " workers, " << r.participants << " participants"
                                            << (r.null_second ? ", slot 1 empty" : "") << (fan_out ? ", fan-out" : ""));
            async_worker* slots[worker_team::max_workers];
            for (int i = 0; i < worker_team::max_workers; ++i) slots[i] = p.workers[i];
            if (r.null_second) slots[1] = nullptr;
            auto team = std::make_unique<worker_team>();
            worker_team::set_workers(team.get(), slots, r.workers);
            const int taken = std::min(r.participants, r.workers + 1);
            for (int round = 0; round < 200; ++round) {
                round_record rec;
                worker_team::start(team.get(), record, &rec, r.participants, fan_out);
                record(&rec, 0);
                worker_team::finish(team.get());
                for (int i = 0; i <= worker_team::max_workers; ++i) ASSERT_EQ(rec.runs[i], i < taken ? 1 : 0) << "participant " << i;
                for (int i = 1; i < taken; ++i) {
                    const bool on_caller = slots[i - 1] == nullptr;
                    ASSERT_EQ(rec.thread[i] == std::this_thread::get_id(), on_caller) << "participant " << i;
                }
            }
        }
}

// finish waits for a participant that runs far past the caller's spin, and what it wrote is seen.
TEST(worker_team, finish_waits_for_a_slow_participant) {
    pool p;
    worker_team team{};
    worker_team::set_workers(&team, p.workers, worker_team::max_workers);
    for (bool fan_out : {false, true}) {
        round_record rec;
        rec.sleep_ms = 20;
        const auto t0 = std::chrono::steady_clock::now();
        worker_team::start(&team, record, &rec, 5, fan_out);
        record(&rec, 0);
        worker_team::finish(&team);
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(rec.runs[i], 1) << "participant " << i;
    }
}

// Once finish returns the workers are done with the team and the job: the caller may free both
// at once (the sanitizer builds catch a worker touching either afterwards).
TEST(worker_team, team_and_job_may_be_freed_when_finish_returns) {
    pool p;
    for (int round = 0; round < 300; ++round) {
        auto team = std::make_unique<worker_team>();
        auto rec = std::make_unique<round_record>();
        worker_team::set_workers(team.get(), p.workers, worker_team::max_workers);
        worker_team::start(team.get(), record, rec.get(), 5, round % 2 == 0);
        worker_team::finish(team.get());
        for (int i = 1; i < 5; ++i) ASSERT_EQ(rec->runs[i], 1);
    }
}

// After a round the team's workers spin for the next picture's post; rounds that come back to
// back, near the end of that spin or after it (the workers asleep) each run every participant
// once, on its worker.
TEST(worker_team, rounds_reach_spinning_and_sleeping_workers) {
    pool p;
    worker_team team{};
    worker_team::set_workers(&team, p.workers, worker_team::max_workers);
    const std::chrono::microseconds gaps[] = {std::chrono::microseconds(0), std::chrono::microseconds(150),
                                              std::chrono::microseconds(250), std::chrono::milliseconds(2)};
    for (const auto gap : gaps)
        for (bool fan_out : {false, true}) {
            SCOPED_TRACE(testing::Message() << gap.count() << " us between rounds" << (fan_out ? ", fan-out" : ""));
            for (int round = 0; round < 60; ++round) {
                round_record rec;
                worker_team::start(&team, record, &rec, 5, fan_out);
                record(&rec, 0);
                worker_team::finish(&team);
                for (int i = 0; i < 5; ++i) ASSERT_EQ(rec.runs[i], 1) << "participant " << i;
                for (int i = 1; i < 5; ++i) ASSERT_NE(rec.thread[i], std::this_thread::get_id()) << "participant " << i;
                const auto until = std::chrono::steady_clock::now() + gap;
                while (std::chrono::steady_clock::now() < until) {
                }
            }
        }
    // The spin itself: each worker is found waiting in its mailbox after back-to-back rounds.
    // Each worker is sampled in a team of its own with the caller, so that one worker woken
    // late does not lengthen every other worker's rounds; and tried until a generous deadline,
    // since on a loaded machine a worker woken late rightly sleeps instead of spinning until
    // the load eases.
    bool seen[worker_team::max_workers] = {};
    int seen_count = 0, misses = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen_count < worker_team::max_workers && std::chrono::steady_clock::now() < deadline)
        for (int i = 0; i < worker_team::max_workers; ++i) {
            if (seen[i]) continue;
            worker_team alone{};
            worker_team::set_workers(&alone, &p.workers[i], 1);
            for (int round = 0; round < 50; ++round) {
                round_record rec;
                worker_team::start(&alone, record, &rec, 2, false);
                record(&rec, 0);
                worker_team::finish(&alone);
            }
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            do
                seen[i] = p.workers[i]->handover.load() == async_worker::handover_spinning;
            while (!seen[i] && std::chrono::steady_clock::now() < give_up);
            seen_count += seen[i];
            if (!seen[i]) ++misses;
        }
    std::string never;
    for (int i = 0; i < worker_team::max_workers; ++i)
        if (!seen[i]) never += " " + std::to_string(i);
    EXPECT_EQ(seen_count, worker_team::max_workers) << misses << " samples missed; never seen spinning:" << never;
}
