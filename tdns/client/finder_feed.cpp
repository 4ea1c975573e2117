/*
 * Lets a finder read a discovery server's sources as plain values: the installed factory makes one
 * list per server, which owns a source query and converts that query's records whenever it is
 * asked.
 */
#include "tdns/client/finder_feed.h"

#include "discovery/finder_tdns.h"
#include "tdns/client/source_query.h"

namespace vyn::tdns {

namespace {

using vyn::reference::mdns::server_source;

class query_source_list : public vyn::reference::mdns::server_source_list {
public:
    query_source_list(const asio::ip::tcp::endpoint& server, std::function<void()> on_change, client_options options)
        : query_(source_query::create(server, std::move(on_change), options)) {}

    size_t count() const override { return query_->count(); }

    // Works from a single snapshot, so the result shows one moment; count() asks the query
    // separately and can differ from its length.
    std::vector<server_source> sources() const override {
        source_query::source_list list;
        query_->snapshot(list);
        std::vector<server_source> out;
        out.reserve(list.size());
        for (const auto& d : list)
            out.push_back({d->name(), d->address(), d->port(), d->groups_const(), d->metadata()});
        return out;
    }

private:
    std::unique_ptr<source_query> query_;
};

// Loading the library installs the feed.
const bool installed_at_load = (install_finder_feed(), true);

}  // namespace

void install_finder_feed(client_options options) {
    // The options are captured by value because the factory is called after this function has
    // returned.
    vyn::reference::mdns::set_server_source_list_factory(
        [options](const asio::ip::tcp::endpoint& server, std::function<void()> on_change) {
            return std::make_unique<query_source_list>(server, std::move(on_change), options);
        });
}

}  // namespace vyn::tdns
