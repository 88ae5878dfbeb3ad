#include "api/progress.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "api/client.h"
#include "api/errors.h"
#include "api/json_codec.h"
#include "core/file.h"
#include "core/format.h"
#include "core/system.h"
#include "core/text.h"

namespace tovrel::api {
namespace {

// The multipart form of an upload, produced piece by piece as the transport
// asks for body bytes: the text fields, the file part's header, the archive
// read straight into the transport's buffer, then the closing boundary. Only
// one buffer's worth of the archive is ever in memory, and the archive is
// read exactly as fast as the connection takes it, so progress follows the
// bytes handed to the connection.
//
// A failure to read the archive ends the body early, as a plain end (the
// service sees a form without its closing boundary), and is kept for the
// caller, whose answer it then decides.
class FormBody {
 public:
  FormBody(const std::string& boundary, const std::optional<DeployUploadOptions>& options, ByteReader& archive)
      : boundary_(boundary), archive_(archive) {
    if (options) {
      if (!options->Branch.empty()) addField("branch", options->Branch);
      if (!options->CommitHash.empty()) addField("commit_hash", options->CommitHash);
      if (options->SaveBranchAsDefault) addField("save_branch_as_default", "1");
    }
    startPart();
    pending_ += "Content-Disposition: form-data; name=\"project_zip\"; filename=\"project.zip\"\r\n";
    pending_ += "Content-Type: application/octet-stream\r\n\r\n";
  }

  std::string contentType() const { return "multipart/form-data; boundary=" + boundary_; }

  // Fills `buffer` with the next bytes of the body; 0 at its end.
  std::size_t produce(char* buffer, std::size_t capacity) {
    while (true) {
      if (pendingAt_ < pending_.size()) {
        std::size_t n = std::min(capacity, pending_.size() - pendingAt_);
        std::memcpy(buffer, pending_.data() + pendingAt_, n);
        pendingAt_ += n;
        return n;
      }
      switch (phase_) {
        case Phase::Head:
          phase_ = Phase::Archive;
          break;
        case Phase::Archive: {
          auto n = archive_.Read(buffer, capacity);
          if (!n) {
            failure_ = n.error();
            phase_ = Phase::Done;
            return 0;
          }
          if (*n > 0) return *n;
          pending_ = "\r\n--" + boundary_ + "--\r\n";
          pendingAt_ = 0;
          phase_ = Phase::Tail;
          break;
        }
        case Phase::Tail:
        case Phase::Done:
          phase_ = Phase::Done;
          return 0;
      }
    }
  }

  const std::optional<core::Error>& failure() const { return failure_; }

 private:
  enum class Phase { Head, Archive, Tail, Done };

  void startPart() {
    if (!pending_.empty()) pending_ += "\r\n";
    pending_ += "--" + boundary_ + "\r\n";
  }

  void addField(std::string_view name, std::string_view value) {
    startPart();
    pending_ += "Content-Disposition: form-data; name=\"";
    pending_ += name;
    pending_ += "\"\r\n\r\n";
    pending_ += value;
  }

  const std::string& boundary_;
  ByteReader& archive_;
  std::string pending_;
  std::size_t pendingAt_ = 0;
  Phase phase_ = Phase::Head;
  std::optional<core::Error> failure_;
};

}  // namespace

core::Result<std::size_t> FileReader::Read(char* buffer, std::size_t capacity) {
  const long n = core::readSome(fd_, buffer, capacity);
  if (n >= 0) return static_cast<std::size_t>(n);
  return core::fail(core::systemError("read " + path_, errno));
}

core::Result<std::size_t> progressReader::Read(char* buffer, std::size_t capacity) {
  auto n = reader_.Read(buffer, capacity);
  if (n && *n > 0) {
    read_ += static_cast<std::int64_t>(*n);
    if (total_ > 0 && onProgress_) {
      int pct = static_cast<int>(std::min<std::int64_t>(read_ * 100 / total_, 100));
      if (pct != lastPct_) {
        lastPct_ = pct;
        onProgress_(pct);
      }
    }
  }
  return n;
}

std::string newBoundary() {
  unsigned char bytes[30];
  if (!core::randomBytes(bytes, sizeof bytes)) {
    std::random_device device;  // the system's entropy source as well
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  return core::hexDigits(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

core::Result<DeployResponse> deployArchive(const Client& client, std::string_view siteID, ByteReader& archive,
                                           std::int64_t size, const std::optional<DeployUploadOptions>& options,
                                           const std::function<void(int)>& onProgress) {
  std::optional<progressReader> counted;
  ByteReader* source = &archive;
  if (onProgress) source = &counted.emplace(archive, size, onProgress);
  const std::string boundary = newBoundary();
  FormBody body(boundary, options, *source);

  HttpRequest request;
  request.method = "POST";
  request.url = client.BaseURL + "/cli/sites/" + pathSegment(siteID) + "/deploy";
  TOVREL_TRY(checkRequestURL(request.url));
  request.headers.emplace_back("Content-Type", body.contentType());
  client.applyAuthHeaders(request);
  request.bodySource = [&body](char* buffer, std::size_t capacity) { return body.produce(buffer, capacity); };
  client.HTTPClient.applyTo(request);

  auto response = perform(request);
  if (!response) return core::failWrap("request failed: %w", response.error());
  if (body.failure()) return core::failWrap("failed to prepare upload: %w", *body.failure());
  if (response->status != 200) return core::fail(parseHTTPError(response->status, response->body, client.Source));
  auto envelope = parseEnvelope(response->body);
  if (!envelope) return core::failWrap("failed to parse response: %w", envelope.error());
  DeployResponse out;
  if (auto decoded = jsoncodec::decode(envelope->Data, out); !decoded) {
    return core::failWrap("failed to parse deploy response: %w", decoded.error());
  }
  // Without an identifier there is no deployment to follow; polling
  // ".../deployments//status" would only mislead.
  if (out.DeploymentID.empty()) {
    return core::failWrap("failed to parse deploy response: %w", core::Error("no \"deployment_id\" in the answer"));
  }
  if (onProgress) onProgress(100);
  return out;
}

core::Result<DeployResponse> Client::DeployWithProgress(std::string_view siteID, const std::string& zipPath,
                                                        const std::optional<DeployUploadOptions>& options,
                                                        const std::function<void(int)>& onProgress) const {
  core::FileDescriptor file = core::openForReading(zipPath);
  if (!file.valid()) {
    return core::failWrap("failed to open zip file: %w", core::systemError("open " + zipPath, errno));
  }
  auto status = core::fileInfo(file.get());
  if (!status) return core::fail(core::systemError("stat " + zipPath, errno));
  FileReader reader(file.get(), zipPath);
  return deployArchive(*this, siteID, reader, static_cast<std::int64_t>(status->size), options, onProgress);
}

}  // namespace tovrel::api
