#include "cmd/push_follow.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <vector>

#include "api/errors.h"
#include "cmd/deploy_plan.h"
#include "cmd/prompt.h"
#include "cmd/push_git.h"
#include "core/interrupt.h"
#include "core/text.h"
#include "ui/error.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

std::string withoutTrailingCR(std::string line) {
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A word a POSIX shell reads back as itself: kept as it is when it holds
// nothing a shell would split or expand, else in single quotes.
std::string shellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_@%+=:,./-", c) != nullptr;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// While it lives, Ctrl-C, SIGTERM and SIGHUP (what a CI system sends a
// cancelled job) print the hint on a line of its own and end the program
// with status 130; the deployment itself goes on at the service. The hint
// goes where the command's human lines go: standard output, or standard
// error under --json.
class InterruptHint {
 public:
  InterruptHint(const core::IO& io, const std::string& text) : scope_(options(io, text)) {}

 private:
  static core::InterruptScope::Options options(const core::IO& io, const std::string& text) {
    core::InterruptScope::Options o;
    o.message = "\n" + text + "\n";
    o.toStandardError = io.out == io.err;
    return o;
  }
  core::InterruptScope scope_;
};

}  // namespace

deployOutputStreamer newDeployOutputStreamer(const core::IO& io) { return deployOutputStreamer(io); }

void deployOutputStreamer::Write(const std::string& output, OutputPart part) {
  if (output.size() < seen_) {
    seen_ = 0;
    pending_.clear();
  }
  if (seen_ >= output.size() && part != OutputPart::Final) return;
  std::string text = std::move(pending_);
  pending_.clear();
  text.append(output, seen_, std::string::npos);
  seen_ = output.size();
  printLines(text, part);
}

void deployOutputStreamer::flushPending() {
  std::string text = std::move(pending_);
  pending_.clear();
  printLines(text, OutputPart::Final);
}

void deployOutputStreamer::printLines(const std::string& text, OutputPart part) {
  if (text.empty()) return;
  std::vector<std::string> pieces = core::split(text, '\n');
  // Until the last call, a last piece without its line feed waits for it.
  if (text.back() == '\n') {
    pieces.pop_back();
  } else if (part != OutputPart::Final) {
    pending_ = std::move(pieces.back());
    pieces.pop_back();
  }
  // A text that ends with a line feed leaves an empty last piece, which is
  // no line of the log: printing it would put blank lines where the polls
  // happened to cut the output. One write for the whole batch, each line
  // cleaned of the terminal controls a build log may carry (or a service may
  // slip in) on its own: a control string left open on one line then hides
  // no later line, and what is shown does not depend on how the polls cut
  // the output.
  std::string printed;
  for (const std::string& piece : pieces) {
    printed += io_.safe(withoutTrailingCR(piece));
    printed += '\n';
  }
  if (!printed.empty()) io_.write(printed);
}

core::Status followOutcome(DeployOutcome outcome) {
  if (outcome == DeployOutcome::Finished) return {};
  return alreadyReported();
}

FollowedDeployment followedOnLinkedSite(const config::ProjectConfig& link, const std::string& alias,
                                        const std::string& siteID) {
  FollowedDeployment followed;
  followed.siteID = siteID;
  followed.siteOption = alias == link.Default ? "" : alias;
  return followed;
}

std::string followCommand(const core::IO& io, const FollowedDeployment& followed) {
  std::string command = "tovrel logs " + shellWord(io.safe(followed.deploymentID)) + " --follow";
  if (!followed.siteOption.empty()) command += " --site " + shellWord(io.safe(followed.siteOption));
  return command;
}

std::optional<DeployOutcome> printDeploymentEnd(const Context& ctx, const api::DeploymentStatus& status) {
  const core::IO& io = ctx.io;
  if (status.Status == "finished") {
    io.write("\n");
    io.print(Colour::Green, "✓ Deployment completed successfully!");
    if (!status.FinishedAt.empty() && !ctx.global.quiet) io.writef("  Finished at: %s\n", status.FinishedAt);
    return DeployOutcome::Finished;
  }
  if (status.Status == "failed") {
    io.write("\n");
    io.print(Colour::Red, "✗ Deployment failed.");
    return DeployOutcome::Failed;
  }
  return std::nullopt;
}

FollowEnd pollDeployment(Context& ctx, const api::Client& client, const FollowedDeployment& followed,
                         const PollTiming& timing) {
  const core::IO& io = ctx.io;
  const bool quiet = ctx.global.quiet;
  if (!quiet) {
    io.print(Colour::Yellow, "⟳ Waiting for deployment to complete...");
    io.write("\n");
  }
  const InterruptHint hint(io, "Deployment " + io.safe(followed.deploymentID) +
                                   " goes on at Tovrel. Follow it again: " + followCommand(io, followed));
  deployOutputStreamer streamer = newDeployOutputStreamer(io);
  bool statusLineOpen = false;
  std::optional<std::string> lastStatusShown;  // the whole-line form's last status
  auto closeStatusLine = [&] {
    if (statusLineOpen) io.write("\n");
    statusLineOpen = false;
    lastStatusShown.reset();
  };

  const auto deadline = ctx.clock.now() + timing.limit;
  // Every request gets only the time that is left: a status request that
  // hangs or trickles must not hold the command past its limit.
  api::Client polling = client;
  auto shortenTo = [&](std::chrono::nanoseconds left) {
    const auto limit = std::chrono::steady_clock::now() + left;
    if (!polling.HTTPClient.deadline || limit < *polling.HTTPClient.deadline) polling.HTTPClient.deadline = limit;
  };
  shortenTo(deadline - ctx.clock.now());
  while (ctx.clock.now() < deadline) {
    // Nobody reads the log any more: following it for hours would be waste.
    if (io.outputFailed()) return {DeployOutcome::OutputLost, ""};
    ctx.clock.sleep(
        std::min(timing.interval, std::chrono::ceil<std::chrono::milliseconds>(deadline - ctx.clock.now())));
    if (ctx.clock.now() >= deadline) break;
    shortenTo(deadline - ctx.clock.now());
    auto status = polling.GetDeploymentStatus(followed.siteID, followed.deploymentID);
    if (!status) {
      closeStatusLine();
      // A token refused, access taken away or a deployment that is not
      // there: asking again for hours cannot change the answer.
      if (const api::APIError* refused = api::AsAPIError(status.error());
          refused != nullptr &&
          (refused->StatusCode == 401 || refused->StatusCode == 403 || refused->StatusCode == 404)) {
        streamer.flushPending();
        ui::PrintAPIError(io, "Failed to follow the deployment", status.error());
        return {DeployOutcome::Refused, ""};
      }
      if (!quiet) io.print(Colour::Yellow, "  Checking status... (retrying)");
      continue;
    }
    const std::string& state = status->Status;
    if (state == "finished" || state == "failed") {
      closeStatusLine();
      streamer.Write(status->Output, OutputPart::Final);
      const DeployOutcome outcome = *printDeploymentEnd(ctx, *status);
      return {outcome, outcome == DeployOutcome::Finished ? status->FinishedAt : ""};
    }
    if (state == "deploying") {
      closeStatusLine();
      streamer.Write(status->Output, OutputPart::Growing);
      continue;
    }
    // Waiting states: one line, rewritten in place. The trailing blanks wipe
    // what a longer status left on the line before. Where the output cannot
    // be redrawn (a log file, a pipe) each status is one whole line, once
    // when it changes.
    if (quiet) continue;
    const std::string shown = state == "queued" ? std::string("queued...") : state;
    if (!io.outRedraws) {
      if (!lastStatusShown || *lastStatusShown != shown) io.writef("  Status: %s\n", shown);
      lastStatusShown = shown;
      continue;
    }
    if (state == "queued") {
      io.write("\r  Status: queued...      ");
    } else {
      io.writef("\r  Status: %s   ", state);
    }
    statusLineOpen = true;
  }

  closeStatusLine();
  streamer.flushPending();
  io.print(Colour::Yellow, "Timed out waiting for deployment. Check the Tovrel dashboard for status.");
  // The deployment may well go on: say how to pick it up again.
  io.writef("  Follow it: %s\n", followCommand(io, followed));
  return {DeployOutcome::TimedOut, ""};
}

void offerGitMergeAfterFirstDeploy(Context& ctx, const api::Client& client, const std::string& siteID,
                                   bool firstDeploy) {
  if (!firstDeploy || !isGitRepo() || ctx.global.quiet) return;
  auto info = client.GetSiteInfo(siteID);
  if (!info || info->GitMerge) return;
  ctx.io.write("\n");
  ctx.io.print(Colour::Cyan, "First deploy completed successfully.");
  ctx.io.write("  Enable git merge so future uploads merge with the server (like git push).\n");
  ctx.io.write("\n");
  if (readYesNoToChange(ctx.io, "Enable git merge for future pushes? [Y/n]: ", DefaultAnswer::Yes)) {
    enableGitMergeOnServer(ctx, client, siteID);
  }
}

void offerGitPush(Context& ctx) {
  if (!isGitRepo() || ctx.global.quiet || !hasUnpushedCommits()) return;
  ctx.io.write("\n");
  if (!readYesNo(ctx.io, "You have unpushed commits. Push to remote? [y/N]: ", DefaultAnswer::No)) return;
  if (auto pushed = runGitPush(); !pushed) {
    ctx.io.print(Colour::Red, "git push failed: %s", pushed.error().text());
    return;
  }
  ctx.io.print(Colour::Green, "✓ Pushed to remote.");
}

}  // namespace tovrel::cmd
