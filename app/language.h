#pragma once

#include <string>
#include <string_view>

namespace quillory::app {

// The languages the program speaks, as the `language` setting names them.
inline constexpr char kChinese[] = "zh-CN";
inline constexpr char kEnglish[] = "en";

// The language a list of the desktop's language names (as
// g_get_language_names() gives them: "en_US.UTF-8", "en_US", "en", …, "C")
// asks for: the first the program has (zh…, en…), else Chinese.
std::string first_known_language(const char* const* names);

// The desktop's language: first_known_language() of g_get_language_names()
// (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) as the environment had them at the
// first call. Later calls give the same answer, since speak() changes
// LANGUAGE.
std::string desktop_language();

// The language in use for the stored `preference`: "zh-CN" and "en" as they
// are, anything else ("auto") the desktop's.
std::string language_in_use(std::string_view preference);

// Makes the program's texts (gettext, domain `quillory`, and GTK's own) come
// in `language`, whatever the locale: a catalogue is chosen by LANGUAGE,
// which gettext reads only when the messages' locale is not "C", so a "C"
// one becomes "C.UTF-8". The first call binds the domain to the catalogues
// (the build tree's when run from it, else the installed ones), in UTF-8.
void speak(std::string_view language);

// A translated text with its %s filled in: printf's format, as a string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quillory::app
