#include "cmd/push_follow.h"

#include <vector>

#include "cmd/deploy_plan.h"
#include "cmd/prompt.h"
#include "cmd/push_git.h"
#include "core/text.h"

namespace tovrel::cmd {

using core::Colour;

namespace {

std::string withoutTrailingCR(std::string line) {
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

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
  if (part != OutputPart::Final && text.back() != '\n') {
    pending_ = std::move(pieces.back());
    pieces.pop_back();
  }
  // A text that ends with a line feed leaves an empty last piece, printed as
  // an empty line like any other. One write for the whole batch, cleaned of
  // the terminal controls a build log may carry (or a service may slip in).
  std::string printed;
  for (const std::string& piece : pieces) {
    printed += withoutTrailingCR(piece);
    printed += '\n';
  }
  if (!printed.empty()) io_.write(io_.safe(printed));
}

DeployOutcome pollDeployment(Context& ctx, const api::Client& client, const std::string& siteID,
                             const std::string& deploymentID, bool firstDeploy, const PollTiming& timing) {
  const core::IO& io = ctx.io;
  const bool quiet = ctx.global.quiet;
  if (!quiet) {
    io.print(Colour::Yellow, "⟳ Waiting for deployment to complete...");
    io.write("\n");
  }
  deployOutputStreamer streamer = newDeployOutputStreamer(io);
  bool statusLineOpen = false;
  auto closeStatusLine = [&] {
    if (statusLineOpen) io.write("\n");
    statusLineOpen = false;
  };

  const auto deadline = ctx.clock.now() + timing.limit;
  while (ctx.clock.now() < deadline) {
    // Nobody reads the log any more: following it for hours would be waste.
    if (io.outputFailed()) return DeployOutcome::OutputLost;
    ctx.clock.sleep(timing.interval);
    auto status = client.GetDeploymentStatus(siteID, deploymentID);
    if (!status) {
      closeStatusLine();
      if (!quiet) io.print(Colour::Yellow, "  Checking status... (retrying)");
      continue;
    }
    const std::string& state = status->Status;
    if (state == "finished") {
      closeStatusLine();
      streamer.Write(status->Output, OutputPart::Final);
      io.write("\n");
      io.print(Colour::Green, "✓ Deployment completed successfully!");
      if (!status->FinishedAt.empty() && !quiet) io.writef("  Finished at: %s\n", status->FinishedAt);
      offerGitMergeAfterFirstDeploy(ctx, client, siteID, firstDeploy);
      offerGitPush(ctx);
      return DeployOutcome::Finished;
    }
    if (state == "failed") {
      closeStatusLine();
      streamer.Write(status->Output, OutputPart::Final);
      io.write("\n");
      io.print(Colour::Red, "✗ Deployment failed.");
      return DeployOutcome::Failed;
    }
    if (state == "deploying") {
      closeStatusLine();
      streamer.Write(status->Output, OutputPart::Growing);
      continue;
    }
    // Waiting states: one line, rewritten in place. The trailing blanks wipe
    // what a longer status left on the line before.
    if (quiet) continue;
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
  return DeployOutcome::TimedOut;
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
