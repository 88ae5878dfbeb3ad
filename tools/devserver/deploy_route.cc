/*
 * Accepts a project upload and turns it into a queued deployment. The caller's rights are checked
 * before the body is read; then the multipart form is streamed, with the zip going to a temporary
 * file and the other parts kept as short texts. Once fields and archive pass, the archive gets its
 * final name, the upload record is written, the deployment is added to the store and the site's
 * worker is woken. That order matters, since the worker may start on the deployment as soon as it
 * is in the store.
 */
#include <algorithm>
#include <cstdio>
#include <memory>

#include "devserver/api_records.h"
#include "devserver/api_routes.h"
#include "devserver/auth.h"
#include "devserver/crypto.h"
#include "devserver/received_json.h"
#include "devserver/sizes.h"
#include "devserver/timestamps.h"
#include "devserver/zip_archive.h"

namespace tovrel::devserver {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Bytes of text kept per part that is not written to the zip file; what follows is counted but
// dropped.
constexpr std::size_t kFieldLimit = 64 * 1024;
// The error text in deploy() spells this number out, so the two change together.
constexpr std::size_t kMaxFieldLength = 255;
constexpr std::string_view kZipField = "project_zip";
// An upload past the limit is still read to its end (and thrown away), so
// that a client that is still sending gets to see the answer; one that goes
// on for more than this much (or the limit, when larger) past it is cut off.
constexpr std::int64_t kMinDiscardedBytes = std::int64_t{64} << 20;

// Covers early returns only. The normal path releases the pointer and closes the file itself, to
// see whether closing failed.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Removes the temporary upload unless it was kept.
struct TempFile {
  // An empty path means that there is nothing to remove, which is how deploy() gives up ownership
  // after the rename.
  fs::path path;
  ~TempFile() { remove(); }
  void remove() {
    std::error_code ec;
    if (!path.empty()) fs::remove(path, ec);
    path.clear();
  }
};

// Progress shared by the two multipart callbacks. haveZip stays set after the first zip part,
// while writingZip is decided anew for each part. uploadBytes counts the contents of all parts,
// zipBytes only what goes to the file.
struct Incoming {
  ReceivedUpload record;
  bool haveZip = false;
  bool writingZip = false;
  bool writeFailed = false;
  bool tooLarge = false;
  std::int64_t zipBytes = 0;
  std::int64_t uploadBytes = 0;
};

std::unexpected<Failure> uploadTooLarge(std::int64_t limit) {
  return refuse(413, "The upload is larger than the limit of " + sizeText(limit) + ".", "payload_too_large");
}

std::string zipRefusal(const ZipFailure& failure, const ZipLimits& limits) {
  switch (failure.kind) {
    case ZipFailure::Kind::tooManyEntries:
      return "The project zip must not hold more than " + std::to_string(limits.maxEntries) + " entries.";
    case ZipFailure::Kind::tooLarge:
      return "The project zip must not unpack to more than " + sizeText(limits.maxUnpackedBytes) + ".";
    case ZipFailure::Kind::unreadable:
      break;
  }
  return "The project zip must be a valid zip archive.";
}

// Anything other than "1" or "true", such as "yes" or a missing field, counts as no.
bool truthy(const std::optional<std::string>& value) {
  if (!value) return false;
  auto v = lowerASCII(trimmed(*value));
  return v == "1" || v == "true";
}

Answer<json> deploy(Services& services, const httplib::Request& req, BodyReader& body) {
  const std::string siteId = req.matches[1].str();
  // All checks run inside one read, so they judge the same state. The caller is handed out by
  // value, and the site pointer is not used after the read.
  auto checked = services.store.read([&](const State& state) -> Answer<Caller> {
    auto caller = authenticate(state, req);
    if (!caller) return std::unexpected(caller.error());
    auto site = scopedSite(state, *caller, req, siteId);
    if (!site) return std::unexpected(site.error());
    auto allowed = mayChange(state, *caller, **site);
    if (!allowed) return std::unexpected(allowed.error());
    return caller;
  });
  if (!checked) {
    body.drain();
    return std::unexpected(checked.error());
  }
  if (!req.is_multipart_form_data()) {
    body.drain();
    return invalidField(std::string(kZipField), "The project zip field is required.");
  }

  const Layout& layout = services.store.layout();
  // The random name keeps simultaneous uploads apart; the deployment id does not exist yet.
  // Declared before `file`, so on an early return the file is closed before it is removed.
  TempFile temp{layout.uploadsDir() / ("incoming-" + randomHex(8) + ".part")};
  std::unique_ptr<std::FILE, FileCloser> file;
  Incoming in;
  const std::int64_t limit = services.maxUploadBytes;
  // With a limit of 2 GiB reading goes on up to 4 GiB; with 10 MiB it goes on up to 74 MiB,
  // because the 64 MiB minimum is larger than the limit.
  const std::int64_t giveUpAt = limit + std::max(limit, kMinDiscardedBytes);
  bool read = body.multipart(
      [&](const httplib::MultipartFormData& part) {
        in.record.parts.push_back({part.name, part.filename, part.content_type, {}, 0});
        // Only the first zip part is written to the file. A second one is treated like a text part
        // and cannot overwrite the first.
        in.writingZip = part.name == kZipField && !in.haveZip;
        if (in.writingZip) {
          in.haveZip = true;
          file.reset(std::fopen(temp.path.c_str(), "wbe"));
          if (!file) in.writeFailed = true;
        }
        return !in.writeFailed;
      },
      [&](const char* data, std::size_t size) {
        ReceivedPart& part = in.record.parts.back();
        part.bytes += static_cast<std::int64_t>(size);
        in.uploadBytes += static_cast<std::int64_t>(size);
        // The limit applies to the whole form, not just the zip. Past it nothing more is stored,
        // and the result only says whether to go on discarding.
        if (in.uploadBytes > limit) {
          in.tooLarge = true;
          in.writingZip = false;
          return in.uploadBytes <= giveUpAt;
        }
        if (in.writingZip) {
          in.zipBytes += static_cast<std::int64_t>(size);
          if (std::fwrite(data, 1, size, file.get()) != size) in.writeFailed = true;
        } else if (part.value.size() < kFieldLimit) {
          // Cuts the value at exactly 64 KiB: with 60 KiB held and 10 KiB arriving, 4 KiB are
          // appended.
          part.value.append(data, std::min(size, kFieldLimit - part.value.size()));
        }
        return !in.writeFailed;
      });
  // Closing writes out buffered data and can fail, for instance on a full disk, so its result
  // counts as part of the write. The file must also be complete before listZip() opens it.
  if (file && std::fclose(file.release()) != 0) in.writeFailed = true;
  // The order of these checks picks the right answer: a failed write or an oversized upload also
  // makes `read` false, and would otherwise be reported as a malformed form.
  if (in.writeFailed) return refuse(500, "The upload could not be stored.", "server_error");
  if (body.cut()) return refuse(400, "The connection was cut.", "bad_upload");
  if (in.tooLarge) {
    if (!read) {
      temp.remove();  // before the client can notice the cut
      cutConnection(req);
      markAnswered();
    }
    return uploadTooLarge(limit);
  }
  if (!read) return refuse(400, "The upload could not be read as a multipart form.", "bad_upload");

  // Problems are collected rather than returned one by one, so a single answer names every bad
  // field.
  json errors = json::object();
  for (const char* field : {"branch", "commit_hash"}) {
    auto value = in.record.field(field);
    if (value && value->size() > kMaxFieldLength) {
      errors[field] = {"The " + std::string(field) + " field must not be greater than 255 characters."};
    }
  }
  std::vector<ZipEntry> entries;
  if (!in.haveZip) {
    errors[kZipField] = {"The project zip field is required."};
  } else if (auto listed = listZip(temp.path, services.zipLimits); !listed) {
    errors[kZipField] = {zipRefusal(listed.error(), services.zipLimits)};
  } else {
    entries = std::move(*listed);
  }
  if (!errors.empty()) return std::unexpected(invalidFields(errors));

  const std::string id = newId();
  in.record.deploymentId = id;
  in.record.siteId = siteId;
  in.record.receivedAt = nowTimestamp();
  in.record.contentType = req.get_header_value("Content-Type");
  in.record.chunked = lowerASCII(req.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
  for (const auto& e : entries) in.record.entries.push_back(e.name);
  std::error_code ec;
  // The archive has to be in place before the deployment is added to the store, because a worker
  // may pick it up at once. If the rename fails, `temp` still owns the file and removes it.
  fs::rename(temp.path, layout.uploadArchive(id), ec);
  if (ec) return refuse(500, "The upload could not be stored.", "server_error");
  temp.path.clear();
  // Field values are raw client bytes, possibly cut in the middle of a character. By default
  // dump() throws on invalid UTF-8; here such bytes are replaced.
  auto saved = writeFileAtomically(layout.receivedFile(id),
                                   toJSON(in.record).dump(2, ' ', false, json::error_handler_t::replace));
  // The record is not needed to deploy, so a failure to write it is logged and the deployment goes
  // on.
  if (!saved && services.log) services.log("could not keep the upload record: " + saved.error());

  auto branch = in.record.field("branch").value_or("");
  bool saveBranch = truthy(in.record.field("save_branch_as_default"));
  services.store.mutate([&](State& state) {
    Site* site = state.siteById(siteId);
    Deployment d;
    d.id = id;
    d.siteId = siteId;
    d.status = kQueued;
    d.type = "upload";
    d.initiatedBy = checked->name;
    d.createdAt = in.record.receivedAt;
    d.branch = branch;
    d.commitHash = in.record.field("commit_hash").value_or("");
    d.archiveBytes = in.zipBytes;
    // Read before setupType is filled in on the next line. A second upload that is queued while
    // the first still waits is therefore not a first deploy.
    d.firstDeploy = site->setupType.empty();
    if (d.firstDeploy) site->setupType = "upload";
    // A blank branch leaves the site's default branch alone, even when saving was asked for.
    if (saveBranch && !trimmed(branch).empty()) site->deployBranch = trimmed(branch);
    state.deployments.push_back(std::move(d));
  });
  // Only after the deployment is stored: a worker woken earlier could find no work and end.
  services.deployer.wake(siteId);
  return json{{"deployment_id", id}, {"status", kQueued}};
}

}  // namespace

void registerDeployRoute(httplib::Server& server, Services& services) {
  // A client that announces its body and waits for a go-ahead learns at once
  // that an upload is too large, without sending it.
  server.set_expect_100_continue_handler([&services](const httplib::Request& req, httplib::Response& res) {
    auto length = req.get_header_value<std::uint64_t>("Content-Length");
    // A request without a Content-Length, such as a chunked one, reads as 0 and is let through;
    // deploy() then counts the bytes as they arrive.
    if (length <= static_cast<std::uint64_t>(services.maxUploadBytes)) return 100;
    sendFailure(res, uploadTooLarge(services.maxUploadBytes).error());
    return res.status;
  });
  // The one capture group is the site id, which deploy() takes from req.matches[1].
  addPost(server, services, R"(/cli/sites/([^/]+)/deploy)",
          [&services](const httplib::Request& req, httplib::Response& res, BodyReader& body) {
            auto answer = deploy(services, req, body);
            if (answer) {
              sendData(res, *answer, "Deployment queued.");
            } else {
              sendFailure(res, answer.error());
            }
          });
}

}  // namespace tovrel::devserver
