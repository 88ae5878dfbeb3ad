#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "api/client.h"
#include "cmd/context.h"
#include "cmd/handlers.h"
#include "config/project.h"
#include "core/io.h"

// Following a deployment on the service to its end: polling its status,
// streaming its growing output to the terminal, and the offers `push` makes
// after a successful deployment.
namespace tovrel::cmd {

// How polling paces itself: a pause before every status request, and a limit
// after which it gives up. Both are measured on the context's clock.
struct PollTiming {
  std::chrono::milliseconds interval{std::chrono::seconds(2)};
  std::chrono::milliseconds limit{std::chrono::ceil<std::chrono::milliseconds>(kFollowTimeout)};

  // The program's pace, giving up after `limit` (a command's --timeout).
  static PollTiming within(std::chrono::nanoseconds limit) {
    return {.limit = std::chrono::ceil<std::chrono::milliseconds>(limit)};
  }
};

// Whether a Write is given output that may still grow, or the final output
// (the deployment ended or the wait gave up).
enum class OutputPart { Growing, Final };

// Prints a deployment's output as it grows. The service answers every status
// request with the whole output so far; Write prints only the bytes beyond
// those already taken, line by line, holding back an incomplete last line
// until its line feed arrives (or the OutputPart::Final call). Output that got shorter
// than before means the service started it over: it is printed from its
// start again and the held-back piece is dropped. Carriage returns at the end
// of a line are left out. Exactly the log's lines are printed: a real empty
// line in the log stays, and how the polls cut the output adds none.
class deployOutputStreamer {
 public:
  explicit deployOutputStreamer(const core::IO& io) : io_(io) {}

  void Write(const std::string& output, OutputPart part);

  // Prints the held-back incomplete line, if any, as a line of its own.
  void flushPending();

  std::size_t seen() const { return seen_; }
  const std::string& pending() const { return pending_; }

 private:
  void printLines(const std::string& text, OutputPart part);

  const core::IO& io_;
  std::size_t seen_ = 0;  // bytes of the output taken so far
  std::string pending_;   // an incomplete last line
};

deployOutputStreamer newDeployOutputStreamer(const core::IO& io);

// How following a deployment ended.
// OutputLost: standard output broke while following (nobody reads any more).
// Refused: the service refused to tell (401, 403, 404), which asking again
// cannot change.
enum class DeployOutcome { Finished, Failed, TimedOut, OutputLost, Refused };

// Success for a finished deployment; any other end is the command's failure,
// already told.
core::Status followOutcome(DeployOutcome outcome);

// The deployment a command follows.
struct FollowedDeployment {
  std::string siteID;
  std::string deploymentID;
  // The alias `tovrel logs` needs as --site to find the deployment again;
  // empty for the link's default site.
  std::string siteOption;
};

// A deployment of the site linked as `alias` in `link`, by the site's ID; the
// deployment's ID is filled in once it is known.
FollowedDeployment followedOnLinkedSite(const config::ProjectConfig& link, const std::string& alias,
                                        const std::string& siteID);

// "tovrel logs <id> --follow", with "--site <alias>" when the site is not
// the link's default; words that a shell would split or expand are quoted,
// and text from the service is made safe for `io`.
std::string followCommand(const core::IO& io, const FollowedDeployment& followed);

struct FollowEnd {
  DeployOutcome outcome = DeployOutcome::TimedOut;
  std::string finishedAt;  // as the service sent it; empty unless finished
};

// Polls the deployment's status after each pause of `timing` (on the
// context's clock) until it is "finished" or "failed" or the limit has
// passed, printing the deployment's new output lines, a rewritten status
// line while it waits ("queued" and unknown statuses) and a notice for each
// failed status request (which is retried), except that a refused one (401,
// 403, 404) ends the wait at once with the service's error. No request runs
// past the limit. Stops at once when
// standard output has failed. While it polls, Ctrl-C ends the program with
// status 130 after saying, on a line of its own, that the deployment goes on
// and how to follow it again.
FollowEnd pollDeployment(Context& ctx, const api::Client& client, const FollowedDeployment& followed,
                         const PollTiming& timing = {});

// The last lines of a deployment that is over: an empty line, then "✓
// Deployment completed successfully!" with its finish time (unless --quiet)
// or "✗ Deployment failed.". Prints nothing and returns nothing for a
// deployment still under way.
std::optional<DeployOutcome> printDeploymentEnd(const Context& ctx, const api::DeploymentStatus& status);

// After a successful first deploy, in a git work tree and without --quiet:
// offers to switch the site's git merge on, unless the service says it
// already is (or cannot be asked).
void offerGitMergeAfterFirstDeploy(Context& ctx, const api::Client& client, const std::string& siteID,
                                   bool firstDeploy);

// In a git work tree, without --quiet, when the branch is ahead of its
// upstream: offers to run "git push" (default no), with git talking to the
// terminal directly.
void offerGitPush(Context& ctx);

}  // namespace tovrel::cmd
