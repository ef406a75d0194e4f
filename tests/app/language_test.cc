// Which language the program speaks, from the desktop's settings as GLib
// reads them (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) and the stored preference.

#include <glib.h>

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "language.h"

namespace {

using quillory::app::first_known_language;
using quillory::app::language_in_use;

// Each row replaces the whole locale environment and asks for the first language the program
// knows. With LANGUAGE "de:eo:en" the unknown de and eo are passed over and en wins, though LANG
// says zh_CN; fr_FR alone matches nothing and falls back to zh-CN.
TEST(Language, TheDesktopsFirstKnownLanguageElseChinese) {
  const char* const kVariables[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  const struct {
    std::map<std::string, std::string> set;
    const char* language;
  } cases[] = {
      {{{"LANG", "C.UTF-8"}}, "zh-CN"},
      {{{"LANG", "C"}}, "zh-CN"},
      {{}, "zh-CN"},
      {{{"LANG", "en_US.UTF-8"}}, "en"},
      {{{"LANG", "zh_CN.UTF-8"}}, "zh-CN"},
      {{{"LANG", "zh_TW.UTF-8"}}, "zh-CN"},
      {{{"LANG", "fr_FR.UTF-8"}}, "zh-CN"},
      {{{"LANGUAGE", "fr:en_GB"}, {"LANG", "fr_FR.UTF-8"}}, "en"},
      {{{"LANGUAGE", "zh_CN:en"}, {"LANG", "en_US.UTF-8"}}, "zh-CN"},
      {{{"LANGUAGE", "de:eo:en"}, {"LANG", "zh_CN.UTF-8"}}, "en"},
      {{{"LC_ALL", "en_GB.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, "en"},
      {{{"LC_MESSAGES", "zh_CN.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh-CN"},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh-CN"},
      {{{"LANG", "english"}}, "zh-CN"},
  };
  for (const auto& c : cases) {
    std::string trace;
    for (const char* name : kVariables) {
      auto it = c.set.find(name);
      if (it == c.set.end()) {
        // Variables the row leaves out are removed, or a value from the previous row or the
        // caller's environment could decide the result.
        g_unsetenv(name);
      } else {
        g_setenv(name, it->second.c_str(), TRUE);
        trace += std::string(name) + "=" + it->second + " ";
      }
    }
    // Names the failing row by its settings; the trace is empty for the row that sets nothing.
    SCOPED_TRACE(trace);
    // GLib reads the variables again when they have changed.
    EXPECT_EQ(first_known_language(g_get_language_names()), c.language);
  }
}

TEST(Language, AChosenLanguageOverTheDesktops) {
  for (const char* chosen : {"zh-CN", "en"}) EXPECT_EQ(language_in_use(chosen), chosen);
  // Whatever else is stored is "auto".
  const std::string desktop = language_in_use("auto");
  // Matching is exact, so "EN" and "zh" count as no choice. The expected value is computed, not
  // fixed, so the check holds under whatever locale the process has.
  for (const char* other : {"", "EN", "fr", "zh"}) EXPECT_EQ(language_in_use(other), desktop);
}

}  // namespace
