// The path helpers on any text: how a name, a folder part and an extension relate to the path,
// and that making a path absolute or exact once is enough.
#include "cli/options.h"
#include "engine/paths.h"
#include "fuzz/fuzz_support.h"

using namespace vorlane;
using namespace vorlane::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);

  const std::string name = FileNameOf(path);
  const std::string folder = DirectoryPartOf(path);
  Check(name.find('/') == std::string::npos, "FileNameOf holds no /", path);
  Check(folder + name == path, "DirectoryPartOf + FileNameOf is the path", path);
  Check(folder.empty() || folder.back() == '/', "DirectoryPartOf ends with /", path);

  const std::string extension = PathExtension(path);
  if (!extension.empty()) {
    Check(EndsWith(path, "." + extension), "the path ends with . + PathExtension", path);
    Check(extension.find_first_of("/ ") == std::string::npos, "PathExtension holds no / or space",
          path);
    Check(extension.size() < name.size(), "PathExtension lies inside the name", path);
  }

  // Not idempotent by its definition: spaces are trimmed before the slashes go, so "/a /" gives
  // "/a " and that gives "/a".
  const std::string stripped = StripTrailingSlashes(path);
  Check(stripped == "/" || stripped.empty() || stripped.back() != '/',
        "StripTrailingSlashes leaves no trailing / but the root", path);
  const std::string slashed = EnsureTrailingSlash(path);
  Check(slashed.empty() || slashed.back() == '/', "EnsureTrailingSlash ends with /", path);
  Check(EnsureTrailingSlash(slashed) == slashed, "EnsureTrailingSlash is idempotent", path);

  const std::string absolute = cli::MakeAbsolutePath(path);
  Check(absolute.empty() || absolute[0] == '/', "MakeAbsolutePath is absolute or empty", path);
  Check(absolute == "/" || absolute.empty() || absolute.back() != '/',
        "MakeAbsolutePath leaves no trailing /", path);

  const std::string exactAbsolute = cli::MakeExactAbsolutePath(path);
  Check(exactAbsolute.empty() || exactAbsolute[0] == '/', "MakeExactAbsolutePath is absolute",
        path);
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  Check(EndsWith(exactAbsolute, trimmed), "MakeExactAbsolutePath keeps the exact name", path);

  const std::string exact = ExactItemPath(path);
  Check(exact == "/" || exact.empty() || exact.back() != '/', "ExactItemPath has no trailing /",
        path);
  return 0;
}
