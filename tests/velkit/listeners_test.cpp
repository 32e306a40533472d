#include "velkit/listeners.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using velkit::Listeners;
using velkit::Subscription;

namespace {

using Heard = std::vector<std::string>;

// A listener that notes its name and the value it heard.
auto noting(Heard& heard, std::string name) {
  return [&heard, name](int v) { heard.push_back(name + std::to_string(v)); };
}

}  // namespace

TEST(Listeners, EveryListenerHearsUntilItsHandleGoes) {
  Listeners<int> event;
  Heard heard;
  auto a = event.subscribe(noting(heard, "a"));
  Subscription b;
  {
    auto moved = event.subscribe(noting(heard, "b"));
    b = std::move(moved);  // the listener goes with the handle, not with the name it had
  }
  event.notify(1);
  EXPECT_EQ(heard, (Heard{"a1", "b1"}));

  a.reset();
  EXPECT_FALSE(a);
  event.notify(2);
  EXPECT_EQ(heard, (Heard{"a1", "b1", "b2"}));

  { auto c = event.subscribe(noting(heard, "c")); }  // dropped at once
  b = Subscription();
  event.notify(3);
  EXPECT_EQ(heard, (Heard{"a1", "b1", "b2"}));
}

// A notice goes to those subscribed when it starts and still subscribed at their turn.
TEST(Listeners, ChangesWhileANoticeRuns) {
  Listeners<int> event;
  Heard heard;
  Subscription first, second, third, late;
  first = event.subscribe([&](int v) {
    heard.push_back("first" + std::to_string(v));
    if (v == 1) {
      second.reset();  // drops a later one
      first.reset();   // and itself, while it runs
      late = event.subscribe(noting(heard, "late"));
    }
  });
  second = event.subscribe(noting(heard, "second"));
  third = event.subscribe(noting(heard, "third"));
  event.notify(1);
  EXPECT_EQ(heard, (Heard{"first1", "third1"}));
  event.notify(2);
  EXPECT_EQ(heard, (Heard{"first1", "third1", "third2", "late2"}));
}
