/*
 * Picks the database connection a thread works on: bind() records it in a thread-local slot, and
 * current() reads it back or falls back to connections_[0].
 */
#include "thread_connections.h"

#include <stdexcept>

namespace mlsync {

namespace {

// The connection this thread bound, and of which set.
struct Bound {
  const ThreadConnections* set = nullptr;
  Database* connection = nullptr;
};
thread_local Bound bound;

}  // namespace

ThreadConnections::ThreadConnections(std::vector<std::unique_ptr<Database>> connections)
    : connections_(std::move(connections)) {
  if (connections_.empty()) throw std::invalid_argument("ThreadConnections needs a connection");
}

ThreadConnections::~ThreadConnections() { close(); }

void ThreadConnections::bind(size_t index) { bound = {this, connections_.at(index).get()}; }

// A thread has one slot for all sets, so a binding made on another set is ignored here.
Database& ThreadConnections::current() { return bound.set == this ? *bound.connection : *connections_[0]; }

void ThreadConnections::close() {
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) (*it)->close();
}

}  // namespace mlsync
