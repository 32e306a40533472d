#include "velkit/clock.hpp"

namespace velkit {

static std::shared_ptr<Clock>& slot() {
  static std::shared_ptr<Clock> c = std::make_shared<Clock>();
  return c;
}

Clock& clock() { return *slot(); }

void setClock(std::shared_ptr<Clock> c) { slot() = c ? std::move(c) : std::make_shared<Clock>(); }

}  // namespace velkit
