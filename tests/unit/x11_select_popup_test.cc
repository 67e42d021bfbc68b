// Reading the select watcher's reports, which come from a page and so may be
// anything, and the menu a report becomes.
#include "engine/x11_select_popup.h"

#include <gtest/gtest.h>

namespace {

using cef_engine::kSelectCommandBase;
using cef_engine::ParseSelectPopup;

TEST(SelectPopupTest, ReadsAReportAndRefusesWhatIsNotOne) {
  // The fraction is cut off, not rounded: 50.6 becomes 50.
  const auto popup = ParseSelectPopup(
      R"({"x":50.6,"y":40,"width":200,"height":30,"selected":1,)"
      R"("options":[{"label":"A","group":"","disabled":false},{"label":"B","group":"G","disabled":true}]})");
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->bounds, CefRect(50, 40, 200, 30));
  EXPECT_EQ(popup->selected, 1);
  ASSERT_EQ(popup->options.size(), 2u);
  EXPECT_EQ(popup->options[1].group, "G");
  EXPECT_TRUE(popup->options[1].disabled);

  // A report is refused as a whole. The 7 in the last one spoils the list although the option
  // before it is fine, and an empty list is no report either.
  const char* not_reports[] = {
      "not json",
      R"([1,2])",
      R"({"options":[]})",
      R"({"options":"A,B"})",
      R"({"options":[{"label":"A"}, 7]})",
  };
  for (const char* payload : not_reports) EXPECT_FALSE(ParseSelectPopup(payload)) << payload;

  std::string many = R"({"options":[)";
  for (int i = 0; i < 5000; ++i) many += std::string(i ? "," : "") + R"({"label":"x"})";
  EXPECT_FALSE(ParseSelectPopup(many + "]}")) << "an unreadably long list";
}

TEST(SelectPopupTest, OddFieldsAreMadeHarmless) {
  // A selected index out of range selects nothing; wrong types read as
  // empty; a huge place is clamped; a long label is cut on a character.
  std::string label;
  for (int i = 0; i < 200; ++i) label += "\xE4\xB8\xAD";  // 600 bytes of one 3-byte character
  // Besides the odd values, height is missing and reads as 0. Index 9 lies outside the two
  // options, so it becomes -1.
  const auto popup = ParseSelectPopup(R"({"x":1e300,"y":"top","width":-5,"selected":9,"options":[{"label":")" +
                                      label + R"(","disabled":"yes"},{"label":3}]})");
  ASSERT_TRUE(popup);
  EXPECT_EQ(popup->selected, -1);
  EXPECT_EQ(popup->bounds, CefRect(1000000, 0, 0, 0));
  EXPECT_FALSE(popup->options[0].disabled);
  EXPECT_EQ(popup->options[1].label, "");
  // The last three bytes are the UTF-8 ellipsis. What precedes it consists of 3-byte characters
  // only, so a length that is no multiple of three would mean one was split.
  const std::string& cut = popup->options[0].label;
  EXPECT_LT(cut.size(), 200u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  EXPECT_EQ((cut.size() - 3) % 3, 0u) << "cut inside a character";
}

TEST(SelectPopupTest, TheMenuShowsGroupsChecksTheSelectedAndKeepsAmpersands) {
  const auto popup = ParseSelectPopup(
      R"({"selected":0,"options":[{"label":"Salt & pepper"},{"label":"Red","group":"Colours"},)"
      R"({"label":"Blue","group":"Colours","disabled":true},{"label":"None"}]})");
  ASSERT_TRUE(popup);
  CefRefPtr<CefMenuModel> menu = cef_engine::BuildSelectMenu(*popup, nullptr);
  // Four options make five rows: the group heading is inserted once, before Red, as a disabled row
  // of its own.
  ASSERT_EQ(menu->GetCount(), 5u);
  // A single ampersand in a menu label marks the access key, so it is doubled to be shown.
  EXPECT_EQ(menu->GetLabelAt(0).ToString(), "Salt && pepper");
  EXPECT_TRUE(menu->IsCheckedAt(0));
  EXPECT_EQ(menu->GetLabelAt(1).ToString(), "Colours");
  EXPECT_FALSE(menu->IsEnabledAt(1));
  // Command ids count options, not rows. The heading shifts the rows by one, so row 2 is option 1
  // and row 4 is option 3.
  EXPECT_EQ(menu->GetCommandIdAt(2), kSelectCommandBase + 1);
  EXPECT_FALSE(menu->IsEnabled(kSelectCommandBase + 2));
  EXPECT_EQ(menu->GetCommandIdAt(4), kSelectCommandBase + 3);
  EXPECT_EQ(menu->GetLabelAt(4).ToString(), "None");
}

}  // namespace
