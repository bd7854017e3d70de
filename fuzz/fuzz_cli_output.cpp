// vorlane-cli's item lines for any path and detail texts (any bytes): a JSON line is one valid
// UTF-8 JSON object that gives the exact bytes back, and a text line carries the path as it is.
// The run's standard output goes to a memory file that is read back after each item.
#include <sys/mman.h>
#include <unistd.h>

#include <memory>

#include "cli/json_text.h"
#include "cli/output.h"
#include "cli/run.h"
#include "fuzz/fuzz_support.h"
#include "tests/cli/json_line.h"

using namespace vorlane;
using namespace vorlane::fuzz;

namespace {

int captured = -1;

struct Runs {
  cli::CliOptions jsonOptions, textOptions;
  std::unique_ptr<cli::CliRun> json, text;
};

Runs& TheRuns() {
  static Runs* runs = [] {
    auto* r = new Runs;
    r->jsonOptions.json = true;
    r->jsonOptions.verbose = true;
    r->textOptions.verbose = true;
    r->json = std::make_unique<cli::CliRun>(r->jsonOptions);
    r->text = std::make_unique<cli::CliRun>(r->textOptions);
    return r;
  }();
  return *runs;
}

// What one item printed on `run`.
std::string Printed(cli::CliRun& run, const std::string& outcome, const std::string& path,
                    const std::string& detail, const std::string& verboseDetail, int64_t before,
                    int64_t after) {
  ftruncate(captured, 0);
  lseek(STDOUT_FILENO, 0, SEEK_SET);
  static const cli::ItemOutcome kOutcomeOf[] = {cli::ItemOutcome::Ok, cli::ItemOutcome::DryRun,
                                                cli::ItemOutcome::Skip, cli::ItemOutcome::Fail};
  cli::ItemOutcome typed = cli::ItemOutcome::Fail;
  for (cli::ItemOutcome o : kOutcomeOf)
    if (outcome == cli::OutcomeName(o)) typed = o;
  cli::ReportItem(run,
                  {typed, cli::ItemAction::Compress, path, before, after, detail, verboseDetail});
  cli::FlushOutput(run);
  const off_t size = lseek(captured, 0, SEEK_END);
  std::string out(static_cast<size_t>(size), '\0');
  if (size > 0 && pread(captured, out.data(), out.size(), 0) != size) out.clear();
  return out;
}

// The detail as the item's line gives it: a skip or failure whose detail ends with the item's
// own path names that path once, after the detail.
std::string ShownDetail(const std::string& outcome, const std::string& detail,
                        const std::string& path) {
  const std::string tail = ": " + path;
  if ((outcome == "skip" || outcome == "fail") && detail.size() > tail.size() &&
      detail.compare(detail.size() - tail.size(), tail.size(), tail) == 0)
    return detail.substr(0, detail.size() - tail.size());
  return detail;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  captured = memfd_create("vorlane-cli-output", MFD_CLOEXEC);
  if (captured < 0 || dup2(captured, STDOUT_FILENO) < 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kOutcomes[] = {"ok", "dry_run", "skip", "fail"};
  const std::string outcome = kOutcomes[data[0] % 4];
  const std::vector<std::string> fields = SplitFields(data + 1, size - 1, 3);
  const std::string path = fields[0];
  const std::string detail = fields.size() > 1 ? fields[1] : "";
  const std::string verboseDetail = fields.size() > 2 ? fields[2] : "";
  const std::string input(reinterpret_cast<const char*>(data), size);
  const int64_t before = static_cast<int64_t>(size) * 4096;
  const int64_t after = before / 3;

  // JSON: exactly one line, one object, every text given back byte for byte.
  const std::string json = Printed(*TheRuns().json, outcome, path, detail, verboseDetail, before,
                                   after);
  Check(!json.empty() && json.back() == '\n' && json.find('\n') == json.size() - 1,
        "one JSON line per item", input);
  const test::JsonLine line = test::ParseJsonLine(json.substr(0, json.size() - 1));
  Check(line.ok, "the JSON line parses (valid UTF-8, valid JSON)", input);
  Check(line["path"] == path, "the JSON path gives the exact bytes back", input);
  const std::string shown = ShownDetail(outcome, detail, path);
  Check(line["detail"] == shown, "the JSON detail gives the exact bytes back", input);
  Check(line["outcome"] == outcome, "the JSON outcome is the one reported", input);
  Check(line["original_bytes"] == std::to_string(before), "the JSON size is the one reported",
        input);
  Check(verboseDetail.empty() ? !line.Has("verbose_detail")
                              : line["verbose_detail"] == verboseDetail,
        "the JSON verbose detail gives the exact bytes back", input);

  // The escape alone, inside an object of its own.
  const test::JsonLine escaped = test::ParseJsonLine("{\"k\":\"" + cli::JsonEscape(input) + "\"}");
  Check(escaped.ok && escaped["k"] == input, "JsonEscape round-trips any bytes", input);

  // Text: whole lines, the path as it is (a failure's detail may hold line breaks of its own).
  const std::string text = Printed(*TheRuns().text, outcome, path, detail, verboseDetail, before,
                                   after);
  Check(!text.empty() && text.back() == '\n', "text output ends with a line break", input);
  Check(text.find(path) != std::string::npos, "the text names the path as it is", input);
  if (outcome == "skip" || outcome == "fail") {
    const std::string head = outcome == "skip" ? "[SKIP] " : "[ERROR] ";
    Check(text.rfind(head + shown + ": " + path + "\n", 0) == 0,
          "a skip or failure line is its tag, detail and path", input);
  }
  return 0;
}
