/*
 * Starts git as a child process and turns its failures into words for the user. query() puts fixed
 * options in front of the arguments and hands over to run(), which describes the child and leaves
 * running it to core::runChild. failureText() works on the error of such a call, reading git's own
 * words through complaint().
 */
#include "git/process.h"

#include <algorithm>

#include "core/process.h"
#include "core/text.h"

namespace tovrel::git {

namespace {

core::ChildOutput childOutput(OutputMode mode) {
  switch (mode) {
    case OutputMode::StatusOnly:
      return core::ChildOutput::Discard;
    case OutputMode::Capture:
      return core::ChildOutput::Capture;
    case OutputMode::Terminal:
      break;
  }
  return core::ChildOutput::Inherit;
}

}  // namespace

core::Result<std::string> run(const std::vector<std::string>& args, const std::string& dir, OutputMode mode) {
  core::ChildProcess git;
  git.program = "git";
  git.args = args;
  git.dir = dir;
  git.output = childOutput(mode);
  return core::runChild(git);
}

core::Result<std::string> query(const std::vector<std::string>& args, const std::string& dir, OutputMode mode) {
  // These options apply to git itself, so they must stand before the subcommand: {"status"}
  // becomes "git --no-pager -c core.fsmonitor=false status".
  std::vector<std::string> all = {"--no-pager", "-c", "core.fsmonitor=false"};
  all.insert(all.end(), args.begin(), args.end());
  return run(all, dir, mode);
}

std::string complaint(const core::Error& error) { return core::childComplaint(error); }

std::string failureText(const core::Error& error) {
  std::vector<std::string> lines;
  for (const std::string& line : core::split(complaint(error), '\n')) {
    std::string trimmed = core::trim(line);
    if (!trimmed.empty()) lines.push_back(std::move(trimmed));
  }
  if (lines.empty()) return error.text();
  // git may warn before it gives up; the line saying why it gave up is the
  // one to show.
  auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("fatal:"); });
  if (first == lines.end()) first = lines.begin();
  std::string text = *first;
  // The search starts at the chosen line, so a warning printed before "fatal:" neither triggers
  // the advice nor appears in it.
  const bool ownership =
      std::any_of(first, lines.end(), [](const std::string& l) { return core::contains(l, "safe.directory"); });
  if (ownership) {
    for (auto line = first + 1; line != lines.end(); ++line) text += "\n  " + *line;
  }
  return text;
}

}  // namespace tovrel::git
