/*
 * Turns one line of text into one or more calls on the loaded library and gives the outcome back
 * as text. One object holds at most one sender, receiver, advertiser of each kind and listener of
 * each kind, so commands share state and their order matters: an endpoint and its advertiser are
 * created before the first is added to the second, and a listener before anything is looked up or
 * waited for through it. Lookups go from a part of a name to a uuid, which the subscribe and
 * connect commands then pass on. The waiting commands block the caller until the wanted state
 * shows or their time runs out.
 */
#pragma once
// An application process that uses the listener and advertiser exports of
// libvyn.so as told, one command a line (see command_child.h). Endpoints are
// matched by a part of their full name. Names are machine-wide, and another
// run of the same test may be going on at once (release beside ASan): every
// name made here ends in "-<test pid>", and a part "(X)" matches "(X-<pid>)". Answers: "yes <ms>", "no", "true",
// "false", "ok", "null" or a uuid.
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "tests/support/listener_library.h"

namespace vyn::test {

// The function call operator is the whole interface. When one or more exports are missing, loaded_
// stays false, every command answers "unloaded" and no library pointer is followed.
class listener_app {
public:
    // The suffix uses the parent's pid, because this object lives in a child of the test: children
    // of one test share it and can find each other's endpoints.
    listener_app() : run_suffix_("-" + std::to_string(::getppid())) { loaded_ = v_.load() == listener_calls::all; }
    ~listener_app() {
        if (!loaded_) return;
        // Advertisers go before the sender and receiver, so that none outlives an endpoint that
        // was added to it.
        if (recv_adv_) v_.VYNlib_recv_advertiser_destroy(recv_adv_);
        if (send_adv_) v_.VYNlib_send_advertiser_destroy(send_adv_);
        if (receiver_) v_.VYNlib_recv_destroy(receiver_);
        if (sender_) v_.VYNlib_send_destroy(sender_);
        if (send_listener_) v_.VYNlib_send_listener_destroy(send_listener_);
        if (recv_listener_) v_.VYNlib_recv_listener_destroy(recv_listener_);
    }

    std::string operator()(const std::string& line) {
        if (!loaded_) return "unloaded";
        std::istringstream in(line);
        // Words that the line lacks stay empty: a missing time becomes 0 through atoi, and a
        // missing flag compares unequal to "1" and counts as false.
        std::string cmd, a, b, c;
        in >> cmd >> a >> b >> c;
        // send_connect looks for this word in the raw line further down, so there it must stay as
        // typed; that branch calls with_run itself.
        if (cmd != "send_connect") a = with_run(a);
        const uint32_t t = uint32_t(std::atoi(b.c_str()));
        if (cmd == "sender") {
            // The suffix goes on the bare name here. With parent pid 4321, "sender X" creates
            // "X-4321", which later commands find as "(X)".
            names_.push_back(a + run_suffix_);
            VYNlib_send_create_t s;
            s.name = names_.back().c_str();
            sender_ = v_.VYNlib_send_create(&s);
            return sender_ ? "ok" : "null";
        }
        if (cmd == "receiver") {
            names_.push_back(a + run_suffix_);
            VYNlib_recv_create_v3_t r;
            r.receiver_name = names_.back().c_str();
            receiver_ = v_.VYNlib_recv_create_v3(&r);
            return receiver_ ? "ok" : "null";
        }
        if (cmd == "send_adv") {
            VYNlib_send_advertiser_create_t s{a.c_str()};
            send_adv_ = v_.VYNlib_send_advertiser_create(&s);
            return send_adv_ ? "ok" : "null";
        }
        if (cmd == "recv_adv") {
            VYNlib_recv_advertiser_create_t s{a.c_str()};
            recv_adv_ = v_.VYNlib_recv_advertiser_create(&s);
            return recv_adv_ ? "ok" : "null";
        }
        if (cmd == "add_sender") return flag(v_.VYNlib_send_advertiser_add_sender(send_adv_, sender_, a == "1"));
        if (cmd == "del_sender") return flag(v_.VYNlib_send_advertiser_del_sender(send_adv_, sender_));
        if (cmd == "add_receiver")
            return flag(v_.VYNlib_recv_advertiser_add_receiver(recv_adv_, receiver_, a == "1", b == "1", c.c_str()));
        if (cmd == "del_receiver") return flag(v_.VYNlib_recv_advertiser_del_receiver(recv_adv_, receiver_));
        // The comma operators destroy, then clear the pointer, then yield "ok". The cleared
        // pointer keeps the destructor from destroying the advertiser a second time.
        if (cmd == "destroy_send_adv") return v_.VYNlib_send_advertiser_destroy(send_adv_), send_adv_ = nullptr, "ok";
        if (cmd == "destroy_recv_adv") return v_.VYNlib_recv_advertiser_destroy(recv_adv_), recv_adv_ = nullptr, "ok";
        if (cmd == "tally") {
            VYNlib_tally_t tally;
            tally.on_program = a == "1";
            return flag(v_.VYNlib_recv_set_tally(receiver_, &tally));
        }
        if (cmd == "recv_connect") {  // the receiver straight to an address
            VYNlib_source_t s;
            s.url = a.c_str();
            v_.VYNlib_recv_connect(receiver_, &s);
            return "ok";
        }
        if (cmd == "send_listener") {
            VYNlib_send_listener_create_t s{a.c_str()};
            send_listener_ = v_.VYNlib_send_listener_create(&s);
            return send_listener_ ? "ok" : "null";
        }
        if (cmd == "recv_listener") {
            VYNlib_recv_listener_create_t s{a.c_str()};
            recv_listener_ = v_.VYNlib_recv_listener_create(&s);
            return recv_listener_ ? "ok" : "null";
        }
        // These four share one wait: the first argument picks the senders' or the receivers' list,
        // the third whether the endpoint has to be present or absent.
        if (cmd == "has_sender") return wait_listed(true, a, true, t);
        if (cmd == "lacks_sender") return wait_listed(true, a, false, t);
        if (cmd == "has_receiver") return wait_listed(false, a, true, t);
        if (cmd == "lacks_receiver") return wait_listed(false, a, false, t);
        if (cmd == "sender_port") return sender_port(a);
        if (cmd == "connected") return wait_connected(a == "1", t);
        if (cmd == "sub_sender" || cmd == "unsub_sender") {
            // The answer is the uuid that was used, so that the test can compare it with others,
            // or "none" when no listed name matched.
            const std::string id = uuid_of(true, a);
            if (cmd == "sub_sender") v_.VYNlib_send_listener_subscribe_events(send_listener_, id.c_str());
            else v_.VYNlib_send_listener_unsubscribe_events(send_listener_, id.c_str());
            return id.empty() ? "none" : id;
        }
        if (cmd == "sub_receiver" || cmd == "unsub_receiver") {
            const std::string id = uuid_of(false, a);
            if (cmd == "sub_receiver") v_.VYNlib_recv_listener_subscribe_events(recv_listener_, id.c_str());
            else v_.VYNlib_recv_listener_unsubscribe_events(recv_listener_, id.c_str());
            return id.empty() ? "none" : id;
        }
        // event_sender ms PROPERTY=VALUE (the value may hold blanks; or event_receiver)
        if (cmd == "event_sender" || cmd == "event_receiver") {
            // The search starts behind the command word and its blank, so it finds the blank after
            // the time. In "event_sender 500 A=b c" it starts at 13 and stops at 16, which leaves
            // "A=b c" as the pair, blanks included.
            const size_t at = line.find(' ', cmd.size() + 1);
            const std::string pair = at == std::string::npos ? "" : line.substr(at + 1);
            return wait_event(cmd == "event_sender", pair, uint32_t(std::atoi(a.c_str())));
        }
        if (cmd == "send_connect") {
            // Everything behind the receiver's part is the source, blanks included: in
            // "send_connect (R) PC (S)" the part starts at 13 and is 3 long, so the source starts
            // at 17 and is "PC (S)". It is passed on as typed, without the run's suffix.
            std::string source = line.substr(line.find(a) + a.size() + 1);
            return flag(
                v_.VYNlib_recv_listener_send_connect(recv_listener_, uuid_of(false, with_run(a)).c_str(), source.c_str()));
        }
        return "unknown";
    }

private:
    using clock = std::chrono::steady_clock;
    // "(X)" names this run's endpoint X.
    std::string with_run(const std::string& part) const {
        // With suffix "-4321", "(X)" becomes "(X-4321)". Text without both parentheses, such as a
        // flag, a number or an address, passes through unchanged, and so does "()".
        if (part.size() > 2 && part.front() == '(' && part.back() == ')')
            return part.substr(0, part.size() - 1) + run_suffix_ + ")";
        return part;
    }
    static std::string flag(bool b) { return b ? "true" : "false"; }
    static std::string yes(clock::time_point start) {
        return "yes " + std::to_string(
                            std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count());
    }

    // The uuid of the first listed endpoint whose name holds the text.
    std::string uuid_of(bool senders, const std::string& part, int32_t* port = nullptr) {
        uint32_t n = 0;
        if (senders) {
            const VYNlib_sender_t* l = v_.VYNlib_send_listener_get_senders(send_listener_, &n);
            for (uint32_t i = 0; i < n; ++i)
                if (std::strstr(l[i].name, part.c_str())) {
                    if (port) *port = l[i].port;
                    return l[i].uuid;
                }
        } else {
            const VYNlib_receiver_t* l = v_.VYNlib_recv_listener_get_receivers(recv_listener_, &n);
            for (uint32_t i = 0; i < n; ++i)
                if (std::strstr(l[i].name, part.c_str())) return l[i].uuid;
        }
        return "";
    }

    // The list is looked at before the clock, so a time of 0 still gets one check, and a change
    // that arrives with the last wait is still seen. Less than a whole millisecond left counts as
    // none.
    std::string wait_listed(bool senders, const std::string& part, bool wanted, uint32_t ms) {
        const auto start = clock::now();
        const auto end = start + std::chrono::milliseconds(ms);
        for (;;) {
            // A wake-up proves nothing by itself, as another endpoint may have changed, so each
            // turn looks the name up again.
            if (!uuid_of(senders, part).empty() == wanted) return yes(start);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0) return "no";
            // Wakes on the server's push.
            if (senders) v_.VYNlib_send_listener_wait_for_senders(send_listener_, uint32_t(left));
            else v_.VYNlib_recv_listener_wait_for_receivers(recv_listener_, uint32_t(left));
        }
    }

    std::string sender_port(const std::string& part) {
        int32_t port = 0;
        return uuid_of(true, part, &port).empty() ? "none" : std::to_string(port);
    }

    // Polls every 10 ms. The send listener is asked when there is one, otherwise the receive
    // listener, so a process that holds both reports on the send listener. Unlike wait_listed, a
    // time of 0 answers "no" without asking.
    std::string wait_connected(bool wanted, uint32_t ms) {
        const auto start = clock::now();
        while (clock::now() - start < std::chrono::milliseconds(ms)) {
            bool now = send_listener_ ? v_.VYNlib_send_listener_is_connected(send_listener_)
                                      : v_.VYNlib_recv_listener_is_connected(recv_listener_);
            if (now == wanted) return yes(start);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "no";
    }

    std::string wait_event(bool senders, const std::string& pair, uint32_t ms) {
        // The split is at the first "=", so the value may hold more of them: "A=b=c" is name "A"
        // with value "b=c". Without a "=" the whole text is the name and the value must be empty.
        const std::string name = pair.substr(0, pair.find('='));
        const std::string value = pair.find('=') == std::string::npos ? "" : pair.substr(pair.find('=') + 1);
        const auto start = clock::now();
        const auto end = start + std::chrono::milliseconds(ms);
        for (;;) {
            // The time left is worked out anew for each batch, so a stream of other events cannot
            // stretch the wait past its end.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
            if (left <= 0) return "no";
            uint32_t n = 0;
            const VYNlib_listener_event_t* e =
                senders ? v_.VYNlib_send_listener_get_events(send_listener_, &n, uint32_t(left))
                        : v_.VYNlib_recv_listener_get_events(recv_listener_, &n, uint32_t(left));
            bool seen = false;
            // Name and value must both match exactly. The result is kept in `seen` because the
            // strings belong to the batch, which is freed before the answer. Events that do not
            // match are not stored for a later command.
            for (uint32_t i = 0; i < n; ++i) seen = seen || (name == e[i].name && value == e[i].value);
            if (senders) v_.VYNlib_send_listener_free_events(send_listener_, e);
            else v_.VYNlib_recv_listener_free_events(recv_listener_, e);
            if (seen) return yes(start);
        }
    }

    std::string run_suffix_;
    listener_calls v_;
    bool loaded_ = false;
    // A list and not a vector: its strings stay where they are when more are added, so the
    // pointers handed to the create calls stay good for this object's life.
    std::list<std::string> names_;
    VYNlib_send_instance_t sender_ = nullptr;
    VYNlib_recv_instance_t receiver_ = nullptr;
    VYNlib_send_advertiser_instance_t send_adv_ = nullptr;
    VYNlib_recv_advertiser_instance_t recv_adv_ = nullptr;
    VYNlib_send_listener_instance_t send_listener_ = nullptr;
    VYNlib_recv_listener_instance_t recv_listener_ = nullptr;
};

}  // namespace vyn::test
