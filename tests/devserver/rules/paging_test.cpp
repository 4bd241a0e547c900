// How sandbox lists are cut into pages: in creation order, then by ID; a page's cursor names
// its last sandbox, so paging stays stable while sandboxes come and go.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devserver/machines/sandbox_store.h"

namespace devserver {
namespace {

MachineRecord pagedMachine(const std::string& id, int64_t sec,
                           std::map<std::string, std::string> labels = {}) {
  MachineRecord m;
  m.id = id;
  m.name = "name-" + id;
  m.createdAt = sv::Time::unix(sec, 0);
  if (!labels.empty()) m.metadata = labels;
  return m;
}

std::vector<std::string> pageIds(const MachinePage& p) {
  std::vector<std::string> ids;
  for (const auto* m : p.machines) ids.push_back(m->id);
  return ids;
}

// Every page of set, following the cursors; each page's IDs.
std::vector<std::vector<std::string>> everyPage(const MachineSet& set, size_t limit,
                                                const MetadataFilter& filter = {}) {
  std::vector<std::vector<std::string>> pages;
  std::optional<ListKey> after;
  for (int i = 0; i < 100; ++i) {
    MachinePage p = set.page(after, limit, filter);
    pages.push_back(pageIds(p));
    if (!p.next) return pages;
    // The cursor is the last sandbox shown.
    EXPECT_EQ(p.next->id, p.machines.back()->id);
    auto decoded = decodeCursor(encodeCursor(*p.next));
    EXPECT_TRUE(decoded) << decoded.error().message();
    if (!decoded) return pages;
    after = *decoded;
  }
  ADD_FAILURE() << "paging did not end";
  return pages;
}

using Pages = std::vector<std::vector<std::string>>;

TEST(Paging, PagesFollowCreationThenIdAndEndWithoutAnEmptyPage) {
  MachineSet set;
  // Added out of order; c and b share a creation time, so the ID decides.
  for (auto m : {pagedMachine("e", 50), pagedMachine("c", 20), pagedMachine("a", 10),
                 pagedMachine("d", 30), pagedMachine("b", 20)})
    ASSERT_FALSE(set.add(m));
  struct Case {
    size_t limit;
    Pages pages;
  };
  const Case cases[] = {
      {1, {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}}},
      {2, {{"a", "b"}, {"c", "d"}, {"e"}}},
      {4, {{"a", "b", "c", "d"}, {"e"}}},
      // A last page that is exactly full has no cursor: no empty page follows.
      {5, {{"a", "b", "c", "d", "e"}}},
      {1000, {{"a", "b", "c", "d", "e"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    EXPECT_EQ(everyPage(set, c.limit), c.pages);
  }
  EXPECT_EQ(everyPage(MachineSet(), 3), Pages{{}});
}

TEST(Paging, FiltersKeepOnlyMatchesAndCutPagesAmongThem) {
  MachineSet set;
  ASSERT_FALSE(set.add(pagedMachine("a", 1, {{"env", "prod"}, {"team", "x"}})));
  ASSERT_FALSE(set.add(pagedMachine("b", 2, {{"env", "dev"}})));
  ASSERT_FALSE(set.add(pagedMachine("c", 3)));
  ASSERT_FALSE(set.add(pagedMachine("d", 4, {{"env", "prod"}})));
  ASSERT_FALSE(set.add(pagedMachine("e", 5, {{"env", "prod"}, {"team", "y"}})));
  ASSERT_FALSE(set.add(pagedMachine("f", 6, {{"env", "dev"}})));
  struct Case {
    const char* what;
    MetadataFilter filter;
    size_t limit;
    Pages pages;
  };
  const Case cases[] = {
      {"one pair", {{"env", "prod"}}, 2, {{"a", "d"}, {"e"}}},
      // The page before sandboxes that do not match has no cursor.
      {"no later match", {{"env", "prod"}}, 3, {{"a", "d", "e"}}},
      {"every pair must hold", {{"env", "prod"}, {"team", "y"}}, 10, {{"e"}}},
      {"a key asked twice must hold both values", {{"env", "prod"}, {"env", "dev"}}, 10, {{}}},
      {"the same pair twice", {{"env", "dev"}, {"env", "dev"}}, 1, {{"b"}, {"f"}}},
      {"values match exactly", {{"env", "pro"}}, 10, {{}}},
      {"no filter", {}, 4, {{"a", "b", "c", "d"}, {"e", "f"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(everyPage(set, c.limit, c.filter), c.pages);
  }
}

TEST(Paging, ACursorStaysGoodWhileSandboxesComeAndGo) {
  MachineSet set;
  for (auto m :
       {pagedMachine("a", 1), pagedMachine("b", 2), pagedMachine("c", 3), pagedMachine("d", 4)})
    ASSERT_FALSE(set.add(m));
  MachinePage first = set.page(std::nullopt, 2, {});
  ASSERT_EQ(pageIds(first), (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(first.next);
  // The sandbox the cursor names goes, one is added before it and one after the rest.
  set.remove("b");
  ASSERT_FALSE(set.add(pagedMachine("early", 0)));
  ASSERT_FALSE(set.add(pagedMachine("late", 9)));
  MachinePage second = set.page(first.next, 2, {});
  EXPECT_EQ(pageIds(second), (std::vector<std::string>{"c", "d"}));
  ASSERT_TRUE(second.next);
  EXPECT_EQ(pageIds(set.page(second.next, 2, {})), std::vector<std::string>{"late"});
}

TEST(Paging, CursorsRoundTripAndOnlyTheirOwnFormIsTaken) {
  for (const ListKey& key :
       {ListKey{sv::Time::unix(1750000000, 123), "m_abc"},
        ListKey{sv::Time::unix(0, 999999999), "x.y"}, ListKey{sv::Time::unix(-5, 0), "neg"}}) {
    SCOPED_TRACE(encodeCursor(key));
    auto back = decodeCursor(encodeCursor(key));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, key);
  }
  for (const char* bad : {"", "nodots", "1.2", "x.0.id", "1.x.id", "1.1000000000.id", "1.-1.id",
                          " 1.0.id", "1.0", "99999999999999999999.0.id"}) {
    SCOPED_TRACE(bad);
    auto r = decodeCursor(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), fmt::format("invalid cursor \"{}\"", bad));
  }
}

}  // namespace
}  // namespace devserver
