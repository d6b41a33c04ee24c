// The credit documents' readers and rows, over small documents and over the ones
// this build embeds.
#include "app/commands/credits.h"

#include <gtest/gtest.h>

#include "app/commands/router_test_support.h"
#include "core/base/json.h"

namespace dravo::commands::credits {
namespace {

// Passes small hand-written documents, and then the embedded ones, to `build` and checks the rows
// or the error text that come back. The texts and packages defined here are valid defaults, so a
// test can vary one document and know where an error came from. A fault in either document has to
// fail the whole view instead of dropping a row. The last test asks for the view through the
// router.
constexpr LicenceText kTexts[] = {{"MIT", "MIT TEXT"}, {"Apache-2.0", "APACHE TEXT"}};
// `homepage` is a key the view does not carry; the row test checks that it is gone from the
// answer.
constexpr std::string_view kPackages =
    R"([{"name":"libfoo","version":"1.0","license":"MIT","ecosystem":"native","homepage":"x"}])";

Result<CreditsView, std::string> with(std::string_view credits, std::string_view packages = kPackages) {
  return build(Documents{credits, packages, kTexts});
}

TEST(Credits, RowsCarryTheNoticeThenABlankLineThenTheText) {
  auto view = with(R"({"models":[
      {"name":"A","job":"j","license":"MIT","text":"MIT","notice":"Copyright A"},
      {"name":"B","job":"j","license":"NVIDIA Open Model License","license_short":"NVIDIA Open Model","text":"Apache-2.0"}],
    "software":[{"name":"C","job":"j","license":"MIT","text":"MIT","extra":1}],"third":true})");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->models,
            (std::vector<CreditRow>{{"A", "j", "MIT", "MIT", "Copyright A\n\nMIT TEXT"},
                                    {"B", "j", "NVIDIA Open Model License", "NVIDIA Open Model", "APACHE TEXT"}}));
  // Without `license_short`, the short name falls back to the full licence name.
  EXPECT_EQ(view->software, (std::vector<CreditRow>{{"C", "j", "MIT", "MIT", "MIT TEXT"}}));
  // The extra package key is dropped.
  EXPECT_EQ(view_json(*view).substr(view_json(*view).find("\"packages\"")),
            R"("packages":[{"name":"libfoo","version":"1.0","license":"MIT","ecosystem":"native"}],"own":""})");
}

TEST(Credits, FaultyDocumentsFailTheWholeRequest) {
  // Valid though empty, so the cases that use it can fail only on their packages document.
  const std::string_view good = R"({"models":[],"software":[]})";
  // Text keys respect case: `mit` does not find `MIT`. Only the beginning of each message is
  // compared, so it may go on with further detail.
  const struct {
    std::string_view credits;
    std::string_view packages;
    std::string starts;
  } cases[] = {
      {R"({"models":[{"name":"Low","job":"j","license":"MIT","text":"mit"}],"software":[]})", kPackages,
       "Low names a licence text that does not exist"},
      {R"({"models":[]})", kPackages, "credits.json is invalid: missing field `software`"},
      {R"({"models":[{"name":"A","job":"j","license":5,"text":"MIT"}],"software":[]})", kPackages,
       "credits.json is invalid: invalid type"},
      {good, R"([{"name":"a","license":"MIT","ecosystem":"web"}])",
       "packages.json is invalid: missing field `version`"},
      {good, R"([{"name":"a","version":"1","license":"MIT"}])", "packages.json is invalid: missing field `ecosystem`"},
      {good, R"([{"name":"a","version":"1","license":"MIT","ecosystem":"cargo"}])",
       "packages.json is invalid: unknown variant `cargo`"},
      {good, "", "packages.json is invalid: "},
  };
  for (const auto& c : cases) {
    auto view = with(c.credits, c.packages);
    ASSERT_FALSE(view) << c.starts;
    EXPECT_EQ(view.error().substr(0, c.starts.size()), c.starts);
  }
}

TEST(Credits, TheEmbeddedDocumentsReadAndEveryCreditFindsItsText) {
  auto view = build(embedded());
  ASSERT_TRUE(view) << view.error();
  // The count and the position used next are tied to the embedded document: adding or reordering
  // models means changing them here.
  ASSERT_EQ(view->models.size(), 8u);
  EXPECT_EQ(view->models[1].license_short, "NVIDIA Open Model");
  EXPECT_TRUE(
      view->models[1].text.starts_with("Licensed by NVIDIA Corporation under the NVIDIA Open Model License.\n\n"));
  for (const auto& rows : {view->models, view->software})
    for (const auto& r : rows) EXPECT_GT(r.text.size(), 200u) << r.name;
  // The MIT text has no placeholder copyright line.
  for (const auto& t : embedded().texts)
    if (t.key == "MIT") {
      EXPECT_EQ(t.text.find("<copyright holders>"), std::string_view::npos);
    }

  // Sorted by name, then version; both ecosystems; what the program really loads.
  ASSERT_FALSE(view->packages.empty());
  // Collected over the whole list and checked after the loop, since the three packages may stand
  // anywhere in it.
  bool web = false, libc = false, gtk = false;
  for (size_t i = 0; i < view->packages.size(); ++i) {
    const auto& p = view->packages[i];
    web |= p.ecosystem == "web" && p.name == "preact";
    libc |= p.name == "libc6";
    gtk |= p.name == "libgtk-3-0";
    if (i > 0) {
      const auto& q = view->packages[i - 1];
      // The order is strict, so a repeated name and version fails. Versions compare as plain text:
      // `1.10` comes before `1.9`.
      EXPECT_TRUE(q.name < p.name || (q.name == p.name && q.version < p.version)) << q.name << " " << p.name;
    }
  }
  EXPECT_TRUE(web && libc && gtk);
}

TEST(Credits, TheCommandAnswersTheView) {
  testing::RouterRig rig(false);
  auto a = rig.call("third_party_licences");
  ASSERT_TRUE(a.ok) << a.json;
  auto v = json::parse(a.json);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  // Keys are gathered in the order they arrive, so an answer with the right keys in another order
  // fails too.
  for (const auto& m : *v->as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"models", "software", "packages", "own"}));
}

}  // namespace
}  // namespace dravo::commands::credits
