#include "discovery/status.hpp"

namespace discovery {

void PassState::started(const std::vector<Interface>& qualified, std::string problem) {
  std::lock_guard guard(lock_);
  interfaces_ = qualified;
  problem_ = std::move(problem);
}

void PassState::failed(std::string problem) {
  std::lock_guard guard(lock_);
  problem_ = std::move(problem);
}

void PassState::listenerOpened(const std::vector<unsigned>& indexes) {
  std::lock_guard guard(lock_);
  for (unsigned i : indexes) ++open_[i];
}

void PassState::listenerClosed(const std::vector<unsigned>& indexes) {
  std::lock_guard guard(lock_);
  for (unsigned i : indexes)
    if (auto it = open_.find(i); it != open_.end() && --it->second <= 0) open_.erase(it);
}

PassStatus PassState::snapshot() const {
  std::lock_guard guard(lock_);
  PassStatus s;
  s.problem = problem_;
  s.interfaces.reserve(interfaces_.size());
  for (const auto& i : interfaces_)
    s.interfaces.push_back({i.name, i.ipv4.empty() ? std::string() : i.ipv4.front(), open_.contains(i.index)});
  return s;
}

PassState& passState() {
  static PassState s;
  return s;
}

}  // namespace discovery
