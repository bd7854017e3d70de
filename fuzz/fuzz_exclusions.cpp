// The exclusion rules on any text: the extension list of the app and the CLI (normalized, unique,
// within its limit) and the CLI's folder names, each read back from its own joined text.
#include <algorithm>
#include <set>

#include "cli/options.h"
#include "engine/base/text.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "fuzz/fuzz_support.h"

using namespace vorlane;
using namespace vorlane::fuzz;

namespace {

std::string Joined(const std::vector<std::string>& list) {
  std::string text;
  for (const std::string& entry : list) text += (text.empty() ? "" : ",") + entry;
  return text;
}

void CheckUnique(const std::vector<std::string>& list, const char* property,
                 const std::string& input) {
  Check(std::set<std::string>(list.begin(), list.end()).size() == list.size(), property, input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // One pass by its definition (trim, lower-case, drop leading dots, trim), so ". .." gives ".."
  // and only a second pass gives "": such an entry never matches a name, which is harmless.
  const std::string normalized = NormalizeExtension(text);
  Check(normalized.empty() || (normalized.front() != ' ' && normalized.back() != ' '),
        "a normalized extension has no spaces at its ends", text);
  Check(AsciiLower(normalized) == normalized, "a normalized extension is lower case", text);

  // The app's list: at most 16 entries.
  ExclusionList limited;
  AddExclusions(limited, text, 16);
  Check(limited.size() <= 16, "the app's list holds at most 16 entries", text);
  ExclusionList unlimited;
  AddExclusions(unlimited, text, 0);
  Check(std::equal(limited.begin(), limited.end(), unlimited.begin()),
        "the limited list is the head of the whole list", text);
  CheckUnique(unlimited, "extensions are unique", text);
  ExclusionList fixed;  // the entries a second normalization leaves as they are
  for (const std::string& e : unlimited) {
    Check(!e.empty() && e.find(',') == std::string::npos && AsciiLower(e) == e,
          "each extension is lower case, non-empty and without a comma", text);
    if (NormalizeExtension(e) == e) fixed.push_back(e);
  }
  ExclusionList again;
  AddExclusions(again, Joined(fixed), 0);
  Check(again == fixed, "the joined extension list reads back the same", text);

  cli::CliOptions options;
  cli::AddExcludedExtensions(options, text);
  Check(options.excludedExtensions == unlimited, "the CLI reads extensions as the app does", text);
  cli::AddExcludedDirectories(options, text);
  const std::vector<std::string> folders = options.excludedDirectories;
  CheckUnique(folders, "folder names are unique", text);
  for (const std::string& name : folders) {
    Check(!name.empty() && name != "." && name != ".." &&
              name.find_first_of("/,") == std::string::npos && AsciiLower(name) == name,
          "each folder name is one lower-case name", text);
  }
  cli::AddExcludedDirectories(options, text);
  Check(options.excludedDirectories == folders, "adding the same folders again adds nothing", text);
  // A name ending in a space before its slash (".git /") keeps that space: it names a folder
  // whose name ends with one. Joined, such a name is trimmed, so the round trip is for the others.
  std::vector<std::string> plain;
  for (const std::string& name : folders) {
    if (name.front() != ' ' && name.back() != ' ') plain.push_back(name);
  }
  cli::CliOptions fresh;
  cli::AddExcludedDirectories(fresh, Joined(plain));
  Check(fresh.excludedDirectories == plain, "the joined folder list reads back the same", text);
  return 0;
}
