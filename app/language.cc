#include "language.h"

#include <glib.h>
#include <libintl.h>
#include <locale.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <system_error>

// glibc's count of catalogue changes: raising it makes gettext look up again
// what it has already translated.
extern "C" int _nl_msg_cat_cntr;

namespace quillory::app {

namespace {

constexpr char kDomain[] = "quillory";

bool names_language(const char* name, const char* language) {
  const size_t n = std::strlen(language);
  return std::strncmp(name, language, n) == 0 &&
         (name[n] == '\0' || name[n] == '_' || name[n] == '.' || name[n] == '@' || name[n] == '-');
}

// The catalogues: beside the program in its build tree, else where the install
// put them.
std::string locale_dir() {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && fs::equivalent(self.parent_path(), QUILLORY_BUILD_DIR, ec)) {
    return (self.parent_path() / "locale").string();
  }
  return QUILLORY_INSTALLED_LOCALE_DIR;
}

}  // namespace

std::string first_known_language(const char* const* names) {
  for (; names != nullptr && *names != nullptr; ++names) {
    if (names_language(*names, "zh")) return kChinese;
    if (names_language(*names, "en")) return kEnglish;
  }
  return kChinese;
}

std::string desktop_language() {
  static const std::string language = first_known_language(g_get_language_names());
  return language;
}

std::string language_in_use(std::string_view preference) {
  if (preference == kChinese || preference == kEnglish) return std::string(preference);
  return desktop_language();
}

void speak(std::string_view language) {
  desktop_language();  // read before LANGUAGE changes below
  static const bool bound = [] {
    bindtextdomain(kDomain, locale_dir().c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
    textdomain(kDomain);
    return true;
  }();
  (void)bound;
  const char* messages = setlocale(LC_MESSAGES, nullptr);
  if (messages == nullptr || std::strcmp(messages, "C") == 0 ||
      std::strcmp(messages, "POSIX") == 0) {
    setlocale(LC_MESSAGES, "C.UTF-8");
  }
  // English is the texts' own language; Chinese is the catalogue's.
  g_setenv("LANGUAGE", language == kEnglish ? "en" : "zh_CN", TRUE);
  ++_nl_msg_cat_cntr;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  gchar* text = g_strdup_vprintf(format, args);
  va_end(args);
  std::string out(text);
  g_free(text);
  return out;
}

}  // namespace quillory::app
