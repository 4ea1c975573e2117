/*
 * Runs multicast DNS for registrations, browses, resolves and address look-ups on each multicast
 * interface. open sets up the sockets and interfaces, and from then on process does one pass of
 * work: it reads datagrams, expires records, sends due answers, announcements and queries, and
 * runs callbacks. Responses go into cache_, while queries are answered from the registrations in
 * ops_. Callbacks do not come straight from packets: evaluate takes the names the cache marked
 * dirty and the new operations in fresh_, and evaluate_op reports what changed since the last
 * time. Each pass ends in schedule, which arms the timer for the earliest thing still to do.
 */
#include "platform/dnssd/mdns_engine.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <utility>
#include <netinet/in.h>
#include <sys/random.h>

namespace vyn::dnssd {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr uint32_t shared_ttl = 4500;  // PTR and TXT
constexpr uint32_t host_ttl = 120;     // SRV and A
constexpr size_t packet_limit = 1440;
constexpr auto longest_interval = seconds(60);
constexpr auto refresh_period = seconds(10);
constexpr auto repeat_guard = milliseconds(900);
constexpr auto truncated_wait = milliseconds(450);
constexpr size_t datagrams_per_call = 256;

uint32_t our_ttl(uint16_t type) { return (type == type_srv || type == type_a) ? host_ttl : shared_ttl; }

// Name, type and data joined into one string, used to match known answers and drop duplicates. The
// TTL is not added, so a record a peer holds with less time left still matches ours.
std::string identity(const dns_record& r) {
    std::string k = r.name.key();
    k.push_back('\0');
    k.push_back(static_cast<char>(r.type >> 8));
    k.push_back(static_cast<char>(r.type));
    return k + r.data_key();
}

// The DNS-SD name for listing service types: its PTR answers point at types such as
// _http._tcp.local, not at instances.
dns_name services_name() {
    dns_name n;
    n.labels = {"_services", "_dns-sd", "_udp", "local"};
    return n;
}

// Takes the half-open range from..to, which must lie within the labels. For _http._tcp.local, 0 to
// 2 covers the service type and 2 to 3 the domain.
std::string labels_text(const dns_name& n, size_t from, size_t to) {
    dns_name part;
    part.labels.assign(n.labels.begin() + static_cast<long>(from), n.labels.begin() + static_cast<long>(to));
    return part.text();
}

// The part of a PTR target after its first label must be the browsed name.
bool is_instance_of(const dns_name& target, const dns_name& service) {
    // Printer._ipp._tcp.local has four labels against three in _ipp._tcp.local. The check also
    // guarantees a first label, which evaluate_op later reads as the instance name.
    if (target.labels.size() != service.labels.size() + 1) return false;
    dns_name rest;
    rest.labels.assign(target.labels.begin() + 1, target.labels.end());
    return names_equal(rest, service);
}

bool fresh_enough(const cache_entry& e, mdns_clock::time_point now) {
    // More than 60 percent of the life must be left: of 120 seconds, 73 is fresh (730 > 720) and
    // 72 is not.
    return uint64_t{e.remaining(now)} * 10 > uint64_t{e.original_ttl} * 6;
}

}  // namespace

mdns_engine::mdns_engine() : buffer_(max_datagram) {
    uint64_t random = 0;
    // The host name needs to differ between processes, as each one claims its own address record
    // under it. A short read counts as failure and falls back to the clock.
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        random = static_cast<uint64_t>(mdns_clock::now().time_since_epoch().count());
    char label[32];
    std::snprintf(label, sizeof label, "vyn-%016llx", static_cast<unsigned long long>(random));
    host_.labels = {label, "local"};
}

// Sends goodbyes for the registrations still present, so peers drop them after a second and not
// when the TTL runs out.
mdns_engine::~mdns_engine() {
    for (auto& [id, op] : ops_)
        if (op->kind == op_kind::registration)
            for (const auto& itf : interfaces_)
                if (op->interface_index == 0 || op->interface_index == itf.index)
                    announce(*op, itf, 0, mdns_clock::now());
}

bool mdns_engine::open() {
    if (!sockets_.open_control()) return false;
    const auto now = mdns_clock::now();
    // Only a failing control socket makes open fail. Without the UDP socket the engine still
    // starts, and reopen tries again once reopen_at_ has passed.
    if (sockets_.open_udp()) ++openings_;
    else reopen_at_ = now + reopen_backoff_;
    refresh_interfaces(now);
    schedule(now);
    return true;
}

const mdns_interface* mdns_engine::find_interface(uint32_t index) const {
    for (const auto& itf : interfaces_)
        if (itf.index == index) return &itf;
    return nullptr;
}

// Takes ownership; the returned pointer is valid until remove or the end of the engine. Nothing is
// sent or called back from here: next_query and next_announcement are set to now, so the next
// process does it.
operation* mdns_engine::add(std::unique_ptr<operation> op) {
    const auto now = mdns_clock::now();
    op->id = next_id_++;
    op->engine = this;
    op->next_query = now;
    op->interval = seconds(1);
    operation* raw = op.get();
    ops_.emplace(raw->id, std::move(op));
    // Makes evaluate look at the operation once even if no name is dirty, so records already in
    // the cache are reported.
    fresh_.insert(raw->id);
    if (raw->kind == op_kind::registration) {
        raw->announcements_left = 2;
        raw->next_announcement = now;
        pin_registration(*raw, true);
    }
    sockets_.arm(now);
    return raw;
}

void mdns_engine::remove(operation* op) {
    if (!op) return;
    auto it = ops_.find(op->id);
    // The pointer must be the very one stored under its id, otherwise nothing happens.
    if (it == ops_.end() || it->second.get() != op) return;
    if (op->kind == op_kind::registration) {
        const auto now = mdns_clock::now();
        for (const auto& itf : interfaces_)
            if (op->interface_index == 0 || op->interface_index == itf.index) announce(*op, itf, 0, now);
        // Goodbyes and unpinning read the operation, so both come before the erase below destroys
        // it. Unpinning marks names dirty, and the timer is armed so that local operations hear of
        // it soon.
        pin_registration(*op, false);
        sockets_.arm(now);
    }
    fresh_.erase(op->id);
    ops_.erase(it);
}

void mdns_engine::refresh_interfaces(time_point now) {
    std::vector<mdns_interface> current = list_multicast_interfaces();
    host_addresses_ = list_host_addresses();
    auto same = [](const mdns_interface& a, const mdns_interface& b) {
        return a.index == b.index && a.address == b.address;
    };
    for (const auto& old : interfaces_) {
        if (std::any_of(current.begin(), current.end(), [&](const auto& c) { return same(c, old); })) continue;
        sockets_.leave(old);
        cache_.drop_interface(old.index);
        for (auto it = pending_.begin(); it != pending_.end();)
            it = it->first.second == old.index ? pending_.erase(it) : std::next(it);
    }
    bool added = false;
    for (const auto& c : current) {
        if (std::any_of(interfaces_.begin(), interfaces_.end(), [&](const auto& o) { return same(c, o); })) continue;
        sockets_.join(c);
        added = true;
    }
    // Both loops compare against the old list, so it is replaced only after them.
    interfaces_ = std::move(current);
    if (added) {
        // Announce twice again (the second one flushes what peers heard of an
        // old address a moment ago) and ask again on the new interfaces.
        for (auto& [id, op] : ops_) {
            op->next_query = now;
            op->interval = seconds(1);
            op->announcements_left = 2;
            op->next_announcement = now;
        }
    }
    next_refresh_ = now + refresh_period;
}

void mdns_engine::reopen(time_point now) {
    // Does nothing while the socket is open or before the waiting time is over.
    if (sockets_.udp_open() || now < reopen_at_) return;
    if (!sockets_.open_udp()) {
        // The wait uses the current backoff and the doubling applies to the next one: starting
        // from 1 s, failed tries wait 1, 2, 4, 8, 16 and then 30 seconds.
        reopen_at_ = now + reopen_backoff_;
        reopen_backoff_ = std::min<mdns_clock::duration>(reopen_backoff_ * 2, seconds(30));
        return;
    }
    ++openings_;
    // The largest time keeps schedule from waking up for a reopening that is no longer needed.
    reopen_at_ = time_point::max();
    reopen_backoff_ = seconds(1);
    // A new socket has joined nothing: join and announce everywhere again.
    std::vector<mdns_interface> old = std::move(interfaces_);
    interfaces_.clear();
    // With interfaces_ empty, refresh_interfaces sees each interface as new and none as gone, so
    // the old records have to be dropped here.
    for (const auto& itf : old) cache_.drop_interface(itf.index);
    refresh_interfaces(now);
}

void mdns_engine::take_datagram(const uint8_t* data, size_t size, uint32_t interface_index, uint32_t source,
                                uint16_t port) {
    on_datagram(data, size, interface_index, source, port, mdns_clock::now());
}

// Sorts one datagram: a response feeds the cache, a query is answered at once or gathered in
// pending_ until its last part has come.
void mdns_engine::on_datagram(const uint8_t* data, size_t size, uint32_t interface_index, uint32_t source,
                              uint16_t port, time_point now) {
    dns_message message;
    if (size == 0 || !parse_message(data, size, message)) {
        ++refused_;
        return;
    }
    // The mark for records sent from this host, which matches_scope demands for local-only
    // operations.
    const bool local = std::find(host_addresses_.begin(), host_addresses_.end(), source) != host_addresses_.end();
    if (message.is_response()) {
        // Replies that do not come from the multicast-DNS port are not ours to believe.
        if (port != mdns_port) return;
        // Additionals are kept too, so a browse reply that carries SRV, TXT and A can spare the
        // later questions for them.
        for (const auto* section : {&message.answers, &message.additionals})
            for (const auto& r : *section) cache_.add(r, interface_index, local, now);
        return;
    }
    const mdns_interface* itf = find_interface(interface_index);
    if (!itf) return;
    std::set<std::string> known;
    // A known answer silences ours only with at least half our TTL left. For a PTR of 4500
    // seconds, 2250 is enough; at 2249 we answer again so that the peer can renew it.
    for (const auto& r : message.answers)
        if (uint64_t{r.ttl} * 2 >= our_ttl(r.type)) known.insert(identity(r));
    const auto key = std::make_pair(source, interface_index);
    auto it = pending_.find(key);
    if (message.truncated() || it != pending_.end()) {
        // More known answers follow in further packets: wait for them.
        const bool first = it == pending_.end();
        auto& p = pending_[key];
        p.interface_index = interface_index;
        // The wait runs from the first packet and further truncated ones do not extend it. A
        // packet without the flag ends the series, and the answer goes out in the next pass over
        // pending_.
        if (first) p.due = now + truncated_wait;
        else if (!message.truncated()) p.due = now;
        p.questions.insert(p.questions.end(), message.questions.begin(), message.questions.end());
        p.known.insert(known.begin(), known.end());
        return;
    }
    if (!message.questions.empty()) answer(*itf, message.questions, known, now);
}

// The order PTR, SRV, TXT, A is fixed: answer picks records by index and announce drops the last
// one. ttl only says whether this is a goodbye; any other value gives each type its own TTL.
std::vector<dns_record> mdns_engine::registration_records(const operation& reg, uint32_t address,
                                                          uint32_t ttl) const {
    const bool goodbye = ttl == 0;
    const dns_name full = reg.service.with_prefix(reg.instance);
    std::vector<dns_record> out(4);
    out[0].name = reg.service;
    out[0].type = type_ptr;
    out[0].target = full;
    out[0].ttl = goodbye ? 0 : shared_ttl;
    out[1].name = full;
    out[1].type = type_srv;
    out[1].target = host_;
    out[1].port = reg.port;
    // The instance and host names belong to this process alone, so their records replace older
    // ones. The PTR above has no such flag, because other hosts share the service name.
    out[1].cache_flush = true;
    out[1].ttl = goodbye ? 0 : host_ttl;
    out[2].name = full;
    out[2].type = type_txt;
    out[2].txt = reg.txt;
    out[2].cache_flush = true;
    out[2].ttl = goodbye ? 0 : shared_ttl;
    out[3].name = host_;
    out[3].type = type_a;
    out[3].ipv4 = address;
    out[3].cache_flush = true;
    out[3].ttl = goodbye ? 0 : host_ttl;
    return out;
}

void mdns_engine::pin_registration(const operation& reg, bool add) {
    const uint32_t address = interfaces_.empty() ? htonl(INADDR_LOOPBACK) : interfaces_.front().address;
    for (auto& r : registration_records(reg, address, shared_ttl)) {
        // Stored under interface_local_only, where matches_scope shows them to local-only
        // operations and to no others.
        if (add) cache_.add_pinned(r, interface_local_only);
        else cache_.remove(r, interface_local_only);
    }
}

void mdns_engine::announce(operation& reg, const mdns_interface& itf, uint32_t ttl, time_point now) {
    std::vector<dns_record> records = registration_records(reg, itf.address, ttl);
    // A goodbye leaves the host's address alone: other services may use it.
    if (ttl == 0) records.pop_back();
    message_writer w(flags_response, packet_limit);
    for (const auto& r : records) w.add_answer(r);
    sockets_.send(itf, w.bytes().data(), w.size());
    // Starts the repeat guard: answer leaves this registration out on this interface for the next
    // 900 ms.
    reg.last_sent[itf.index] = now;
}

// answers[i] and extras[i] form one group, so both lists must have the same length.
void mdns_engine::send_groups(const mdns_interface& itf, std::vector<std::vector<dns_record>>& answers,
                              std::vector<std::vector<dns_record>>& extras) {
    size_t first = 0;
    while (first < answers.size()) {
        // Groups go whole into a packet while they fit; a group too large for
        // any packet goes alone and loses what does not fit.
        size_t last = first, size = 12;
        while (last < answers.size()) {
            size_t group = 0;
            for (const auto& r : answers[last]) group += record_wire_size(r);
            for (const auto& r : extras[last]) group += record_wire_size(r);
            // The first group is taken whatever its size, or the outer loop would never advance.
            // Groups of 700, 700 and 300 bytes go out as two packets: 12 + 700 + 700 = 1412 fits,
            // and 300 more would pass 1440.
            if (last > first && size + group > packet_limit) break;
            size += group;
            ++last;
        }
        message_writer w(flags_response, packet_limit);
        // One set serves both loops. The host's address, an extra in many groups, is written once
        // per packet, and a record sent as an answer does not come back as an additional.
        std::set<std::string> written;
        for (size_t g = first; g < last; ++g)
            for (const auto& r : answers[g])
                if (written.insert(identity(r)).second) w.add_answer(r);
        for (size_t g = first; g < last; ++g)
            for (const auto& r : extras[g])
                if (written.insert(identity(r)).second) w.add_additional(r);
        if (w.counts(1)) sockets_.send(itf, w.bytes().data(), w.size());
        first = last;
    }
}

// Collects matching records per registration, so that a PTR travels with its own SRV, TXT and
// address, then removes what the asker knows and sends the rest.
void mdns_engine::answer(const mdns_interface& itf, const std::vector<dns_question>& questions,
                         const std::set<std::string>& known, time_point now) {
    const std::string host_key = host_.key();
    const std::string services_key = services_name().key();
    std::map<uint64_t, std::pair<std::vector<dns_record>, std::vector<dns_record>>> groups;
    std::vector<dns_record> loose;  // answers of no registration of their own
    for (const auto& q : questions) {
        // 255 is the DNS class ANY.
        if (q.qclass != class_in && q.qclass != 255) continue;
        const std::string qkey = q.name.key();
        const bool any = q.type == type_any;
        if (qkey == host_key && (any || q.type == type_a)) {
            dns_record a;
            a.name = host_;
            a.type = type_a;
            a.ipv4 = itf.address;
            a.cache_flush = true;
            a.ttl = host_ttl;
            loose.push_back(a);
        }
        for (auto& [id, op] : ops_) {
            if (op->kind != op_kind::registration) continue;
            if (op->interface_index != 0 && op->interface_index != itf.index) continue;
            auto it = op->last_sent.find(itf.index);
            // Answers are multicast, so peers have just heard this registration. One sent at 0 ms
            // is skipped for a question at 500 ms and answered again from 900 ms on.
            if (it != op->last_sent.end() && it->second + repeat_guard > now) continue;
            const auto records = registration_records(*op, itf.address, shared_ttl);
            // This makes a group even if the question turns out not to match; empty ones are
            // skipped below.
            auto& [ans, extra] = groups[id];
            if (qkey == op->service.key() && (any || q.type == type_ptr)) {
                ans.push_back(records[0]);
                extra.insert(extra.end(), records.begin() + 1, records.end());
            } else if (qkey == records[1].name.key()) {
                if (any || q.type == type_srv) ans.push_back(records[1]);
                if (any || q.type == type_txt) ans.push_back(records[2]);
                extra.push_back(records[3]);
            } else if (qkey == services_key && (any || q.type == type_ptr)) {
                dns_record p;
                p.name = services_name();
                p.type = type_ptr;
                p.target = op->service;
                p.ttl = shared_ttl;
                loose.push_back(p);
            }
        }
    }
    std::vector<std::vector<dns_record>> answers, extras;
    auto keep = [&](std::vector<dns_record>& list) {
        // Only answers are held against the known list; extras are sent along regardless.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const dns_record& r) { return known.count(identity(r)) != 0; }),
                   list.end());
    };
    for (auto& [id, g] : groups) {
        keep(g.first);
        // A group without answers is not sent for its extras alone. last_sent stays untouched, so
        // the next question is not held back by the guard.
        if (g.first.empty()) continue;
        ops_[id]->last_sent[itf.index] = now;
        answers.push_back(std::move(g.first));
        extras.push_back(std::move(g.second));
    }
    keep(loose);
    for (auto& r : loose) {
        // Each loose record becomes a group of its own, with empty extras to keep the two lists in
        // step.
        answers.push_back({r});
        extras.emplace_back();
    }
    if (!answers.empty()) send_groups(itf, answers, extras);
}

// Decides whether an operation may see an entry and under which interface to report it; report is
// set only on true. Local-only operations see pinned records and those heard from this host's own
// addresses, all reported as interface_local_only. Other operations see entries of their
// interface, or of each real interface for interface_any.
bool mdns_engine::matches_scope(const operation& op, const cache_entry& e, uint32_t& report) const {
    if (e.interface_index == interface_local_only || op.interface_index == interface_local_only) {
        if (op.interface_index != interface_local_only || !e.local) return false;
        report = interface_local_only;
        return true;
    }
    if (op.interface_index != interface_any && op.interface_index != e.interface_index) return false;
    report = e.interface_index;
    return true;
}

void mdns_engine::send_queries(time_point now) {
    std::vector<operation*> due;
    for (auto& [id, op] : ops_)
        if ((op->kind == op_kind::browse || op->kind == op_kind::resolve || op->kind == op_kind::address) &&
            op->next_query <= now)
            due.push_back(op.get());
    if (due.empty()) return;
    for (const auto& itf : interfaces_) {
        std::vector<dns_question> questions;
        std::vector<dns_record> known;
        // Shared by the due operations on one interface: two browses of the same name give one
        // question and one list of known answers.
        std::set<std::string> asked, listed;
        auto ask = [&](const dns_name& name, uint16_t type) {
            std::string k = name.key();
            k.push_back(static_cast<char>(type));
            if (!asked.insert(k).second) return;
            dns_question q;
            q.name = name;
            q.type = type;
            questions.push_back(std::move(q));
            // Known answers: what this interface holds with half its life left.
            if (const auto* list = cache_.find(name.key(), type))
                for (const auto& e : *list)
                    if (e.interface_index == itf.index && uint64_t{e.remaining(now)} * 2 > e.original_ttl &&
                        listed.insert(identity(e.record)).second) {
                        dns_record r = e.record;
                        // The TTL sent is the time left, because the receiver weighs it against
                        // its own, as on_datagram does.
                        r.ttl = e.remaining(now);
                        known.push_back(std::move(r));
                    }
        };
        // One fresh entry on this interface is enough to skip a question. Past that point asking
        // resumes, well before the record runs out.
        auto held = [&](const operation& op, uint16_t type) {
            if (const auto* list = cache_.find(op.name_key, type))
                for (const auto& e : *list)
                    if (e.interface_index == itf.index && fresh_enough(e, now)) return true;
            return false;
        };
        for (operation* op : due) {
            // A local-only operation asks on every interface, since other processes on this host
            // answer there; matches_scope sorts the replies out later.
            if (op->interface_index != interface_any && op->interface_index != interface_local_only &&
                op->interface_index != itf.index)
                continue;
            if (op->kind == op_kind::browse) {
                // Asked even when instances are known, because others may exist; the known answers
                // keep the familiar ones quiet.
                ask(op->name, type_ptr);
            } else if (op->kind == op_kind::resolve) {
                // TXT is asked together with SRV and has no check of its own.
                if (!held(*op, type_srv)) ask(op->name, type_srv), ask(op->name, type_txt);
            } else if (!held(*op, type_a)) {
                ask(op->name, type_a);
            }
        }
        if (questions.empty()) continue;
        message_writer w(0, packet_limit);
        for (const auto& q : questions) {
            // When a question does not fit, the packet goes out and the question opens the next
            // one.
            if (w.add_question(q)) continue;
            sockets_.send(itf, w.bytes().data(), w.size());
            w = message_writer(0, packet_limit);
            w.add_question(q);
        }
        for (const auto& r : known) {
            if (w.add_answer(r)) continue;
            // The rest of the known answers follow in packets of their own.
            w.set_flags(flag_truncated);
            sockets_.send(itf, w.bytes().data(), w.size());
            w = message_writer(0, packet_limit);
            w.add_answer(r);
        }
        sockets_.send(itf, w.bytes().data(), w.size());
    }
    for (operation* op : due) {
        // Intervals double up to 60 seconds, so queries fall at 0, 1, 3, 7, 15, 31, 63 and 123
        // seconds. The step is taken even if fresh records made the question unnecessary.
        op->next_query = now + op->interval;
        op->interval = std::min<mdns_clock::duration>(op->interval * 2, longest_interval);
    }
}

void mdns_engine::evaluate_op(operation& op, time_point now) {
    // Copied because a callback may remove the operation. After each callback live(id) must hold
    // before op is touched again.
    const uint64_t id = op.id;
    if (op.kind == op_kind::registration) {
        if (op.on_register)
            op.on_register(&op, flag_add, no_error, op.instance.c_str(), labels_text(op.service, 0, op.service.labels.size() - 1).c_str(),
                           labels_text(op.service, op.service.labels.size() - 1, op.service.labels.size()).c_str(),
                           op.context);
        return;
    }
    if (op.kind == op_kind::browse) {
        // Keyed by reported interface and instance, so several entries for one instance count
        // once.
        std::map<std::pair<uint32_t, std::string>, dns_name> desired;
        if (const auto* list = cache_.find(op.name_key, type_ptr))
            for (const auto& e : *list) {
                uint32_t report = 0;
                if (matches_scope(op, e, report) && is_instance_of(e.record.target, op.name))
                    desired.emplace(std::make_pair(report, e.record.target.key()), e.record.target);
            }
        // Both lists are complete before the first callback and hold copies, so changes made by
        // callbacks cannot disturb them.
        std::vector<std::pair<std::pair<uint32_t, std::string>, std::string>> gone, came;
        for (const auto& [k, instance] : op.browsed)
            if (!desired.count(k)) gone.push_back({k, instance});
        for (const auto& [k, target] : desired)
            if (!op.browsed.count(k)) came.push_back({k, target.labels[0]});
        const std::string type = labels_text(op.name, 0, op.name.labels.size() - 1);
        const std::string domain = labels_text(op.name, op.name.labels.size() - 1, op.name.labels.size());
        // Counts the callbacks still to come. With one gone and two new instances it reads 2, 1,
        // 0, and only the last call lacks flag_more_coming.
        size_t left = gone.size() + came.size();
        for (const auto& [k, instance] : gone) {
            op.browsed.erase(k);
            --left;
            op.on_browse(&op, left ? flag_more_coming : 0, k.first, no_error, instance.c_str(), type.c_str(),
                         domain.c_str(), op.context);
            if (!live(id)) return;
        }
        for (const auto& [k, instance] : came) {
            op.browsed.emplace(k, instance);
            --left;
            op.on_browse(&op, flag_add | (left ? flag_more_coming : 0), k.first, no_error, instance.c_str(),
                         type.c_str(), domain.c_str(), op.context);
            if (!live(id)) return;
        }
        return;
    }
    if (op.kind == op_kind::resolve) {
        std::map<uint32_t, std::pair<const cache_entry*, const cache_entry*>> per_interface;
        for (uint16_t type : {type_srv, type_txt})
            if (const auto* list = cache_.find(op.name_key, type))
                for (const auto& e : *list) {
                    uint32_t report = 0;
                    if (!matches_scope(op, e, report)) continue;
                    auto& slot = type == type_srv ? per_interface[report].first : per_interface[report].second;
                    // The entry heard last wins, which matters when a changed record and its
                    // predecessor overlap for a second. These pointers lead into the cache and are
                    // used only before callbacks run.
                    if (!slot || slot->received < e.received) slot = &e;
                }
        // Losing the SRV gives no callback, but forgetting the result lets the same data be
        // reported again when it returns.
        for (auto it = op.resolved.begin(); it != op.resolved.end();)
            it = (per_interface.count(it->first) && per_interface[it->first].first) ? std::next(it)
                                                                                   : op.resolved.erase(it);
        // Copies: a callback may change the cache through new operations.
        std::vector<std::tuple<uint32_t, dns_record, std::string>> replies;
        for (const auto& [report, pair] : per_interface) {
            if (!pair.first) continue;
            const std::string txt = pair.second ? pair.second->record.txt : std::string();
            // A renewal with unchanged data gives the same signature and stays silent. An SRV that
            // arrives before its TXT is reported at once, and a second time when a TXT with
            // content comes.
            const std::string signature = pair.first->data_key + '\1' + txt;
            auto& last = op.resolved[report];
            if (last == signature) continue;
            last = signature;
            replies.emplace_back(report, pair.first->record, txt);
        }
        const std::string full = op.name.text();
        for (const auto& [report, srv, txt] : replies) {
            // A TXT record cannot have zero length, so an empty one is passed on as a single zero
            // byte, the empty string in DNS form.
            const std::string empty_txt(1, '\0');
            const std::string& bytes = txt.empty() ? empty_txt : txt;
            // The port is handed over in network byte order: 8080 becomes the bytes 1F 90.
            op.on_resolve(&op, 0, report, no_error, full.c_str(), srv.target.text().c_str(), htons(srv.port),
                          static_cast<uint16_t>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
                          op.context);
            if (!live(id)) return;
        }
        return;
    }
    // Address look-up.
    std::map<std::pair<uint32_t, std::string>, uint32_t> desired;  // -> remaining ttl
    if (const auto* list = cache_.find(op.name_key, type_a))
        for (const auto& e : *list) {
            uint32_t report = 0;
            if (matches_scope(op, e, report))
                desired[{report, std::string(reinterpret_cast<const char*>(&e.record.ipv4), 4)}] = e.remaining(now);
        }
    // Removals are listed before additions, so a host that changes address loses the old one
    // first.
    std::vector<std::pair<std::pair<uint32_t, std::string>, bool>> events;
    for (const auto& k : op.reported)
        if (!desired.count(k)) events.push_back({k, false});
    for (const auto& [k, ttl] : desired)
        if (!op.reported.count(k)) events.push_back({k, true});
    const std::string host = op.name.text();
    for (const auto& [k, add] : events) {
        // Recorded before the callback, since the operation may be gone afterwards.
        if (add) op.reported.insert(k);
        else op.reported.erase(k);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        std::memcpy(&address.sin_addr.s_addr, k.second.data(), 4);
        const uint32_t ttl = add ? desired[k] : 0;
        op.on_address(&op, add ? flag_add : 0, k.first, no_error, host.c_str(),
                      reinterpret_cast<const sockaddr*>(&address), ttl, op.context);
        if (!live(id)) return;
    }
}

void mdns_engine::evaluate(time_point now) {
    // Callbacks may add operations or dirty more names, so rounds repeat until nothing is left.
    // The bound of eight keeps callbacks that always cause new work from holding the caller
    // forever.
    for (int round = 0; round < 8; ++round) {
        std::set<std::string> dirty = cache_.take_dirty();
        // Emptied before callbacks run, so what they add falls into the next round.
        std::set<uint64_t> fresh = std::exchange(fresh_, {});
        if (dirty.empty() && fresh.empty()) return;
        std::vector<uint64_t> ids;
        // Registrations are picked only while fresh, so each is reported once. Ids are collected
        // first and looked up again below, because a callback may erase from ops_ during the walk.
        for (const auto& [id, op] : ops_)
            if (fresh.count(id) || (op->kind != op_kind::registration && dirty.count(op->name_key))) ids.push_back(id);
        for (uint64_t id : ids) {
            auto it = ops_.find(id);
            if (it != ops_.end()) evaluate_op(*it->second, now);
        }
    }
}

void mdns_engine::schedule(time_point now) {
    time_point next = std::min({next_refresh_, reopen_at_, cache_.next_expiry()});
    for (const auto& [key, p] : pending_) next = std::min(next, p.due);
    for (const auto& [id, op] : ops_) {
        if (op->kind == op_kind::registration) {
            // A registration needs the timer only until its announcements are sent; afterwards it
            // just answers.
            if (op->announcements_left > 0) next = std::min(next, op->next_announcement);
        } else {
            next = std::min(next, op->next_query);
        }
    }
    // Operations left over from the last round of evaluate must not wait for another event.
    if (!fresh_.empty()) next = now;
    sockets_.arm(next);
}

void mdns_engine::process() {
    auto now = mdns_clock::now();
    sockets_.take_timer();
    // Comes before receiving, so datagrams meet the current list of interfaces and host addresses.
    if (sockets_.take_netlink() || now >= next_refresh_) refresh_interfaces(now);
    reopen(now);
    // The bound keeps a busy network from starving the timed work below.
    for (size_t i = 0; i < datagrams_per_call; ++i) {
        size_t size = 0;
        uint32_t interface_index = 0, source = 0;
        uint16_t port = 0;
        const auto result = sockets_.receive(buffer_.data(), buffer_.size(), size, interface_index, source, port);
        if (result == mdns_sockets::receive_result::empty) break;
        if (result == mdns_sockets::receive_result::failed) {
            // The socket is broken: open a new one later, backing off.
            sockets_.close_udp();
            reopen_at_ = now + reopen_backoff_;
            break;
        }
        on_datagram(buffer_.data(), size, interface_index, source, port, now);
    }
    // Read again because receiving takes time. Entries that on_datagram made due during the loop
    // are then answered in this same call.
    now = mdns_clock::now();
    // Runs before evaluate, so records that ran out are reported as gone in this pass.
    cache_.expire(now);
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.due > now) {
            ++it;
            continue;
        }
        // If the interface vanished meanwhile, the questions are dropped without an answer.
        if (const mdns_interface* itf = find_interface(it->second.interface_index))
            answer(*itf, it->second.questions, it->second.known, now);
        it = pending_.erase(it);
    }
    for (auto& [id, op] : ops_) {
        if (op->kind != op_kind::registration || op->announcements_left <= 0 || op->next_announcement > now) continue;
        for (const auto& itf : interfaces_)
            if (op->interface_index == 0 || op->interface_index == itf.index) announce(*op, itf, shared_ttl, now);
        // Starting from 2, this gives one announcement at once and another a second later;
        // refresh_interfaces sets it back to 2 when an interface is added.
        --op->announcements_left;
        op->next_announcement = now + seconds(1);
    }
    send_queries(now);
    evaluate(now);
    // Takes the time once more, as the callbacks in evaluate may have run for long.
    schedule(mdns_clock::now());
}

}  // namespace vyn::dnssd
