#include "internal/platform/certs/trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "internal/base/base64.h"
#include "internal/base/path.h"
#include "internal/base/process.h"
#include "internal/base/syserr.h"
#include "internal/base/text.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::platform::certs {
namespace {

constexpr auto kCheckLimit = std::chrono::seconds(10);
constexpr auto kChangeLimit = std::chrono::seconds(60);
// Deleting by nickname removes one certificate at a time; a root made anew leaves older
// ones under the same nickname. More than this many is not a database we made.
constexpr int kMaxNicknameCertificates = 16;

// Far above any certificate file the authority writes.
constexpr int64_t kMaxPem = 1 << 20;

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

// Why a command that ran did not succeed.
base::Error ExitError(int exit_code) {
  if (exit_code < 0) return base::Error::New("завершён сигналом");
  return base::Errorf("код завершения {}", exit_code);
}

// Runs a command; a failure is "phrase: output" when it printed something, else
// "phrase: cause".
base::Status RunCommand(const base::Context& ctx, const std::vector<std::string>& argv,
                        std::string_view phrase) {
  base::Result<base::RunResult> r = base::Run(ctx, argv);
  if (!r) return base::Fail(base::Wrap(phrase, r.error()));
  if (r->exit_code == 0) return base::Ok();
  const std::string_view out = base::TrimSpace(r->output);
  if (!out.empty()) return base::Fail(base::Errorf("{}: {}", phrase, out));
  return base::Fail(base::Wrap(phrase, ExitError(r->exit_code)));
}

std::vector<std::string> Certutil(const std::string& db, std::vector<std::string> args) {
  std::vector<std::string> argv = {"certutil", "-d", "sql:" + db};
  for (std::string& a : args) argv.push_back(std::move(a));
  return argv;
}

// The DER of every certificate block in certutil's PEM listing.
std::vector<std::string> PemCertificates(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = text.find(kPemBegin, pos)) != std::string_view::npos) {
    const size_t body = pos + kPemBegin.size();
    const size_t end = text.find(kPemEnd, body);
    if (end == std::string_view::npos) break;
    std::string b64;
    for (char c : text.substr(body, end - body)) {
      if (c != '\n' && c != '\r' && c != ' ' && c != '\t') b64 += c;
    }
    if (base::Result<std::string> der = base::Base64Decode(b64)) out.push_back(std::move(*der));
    pos = end + kPemEnd.size();
  }
  return out;
}

bool ReadWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  out = std::move(ss).str();
  return true;
}

// Creates or truncates `path` with mode 0644 and writes `data`.
base::Status WriteAnchor(const std::string& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return base::Fail(base::PathError("write", path, err));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return base::Fail(base::PathError("close", path, errno));
  return base::Ok();
}

base::Status RunTrustUpdate(const base::Context& ctx, const AnchorLayout& layout) {
  if (layout.update.empty()) return base::Ok();
  return RunCommand(ctx, layout.update, "обновить хранилище доверенных сертификатов");
}

// Runs `body` with a context that also ends after `limit`.
template <typename Body>
base::Status WithLimit(const base::Context& ctx, base::Clock::duration limit, Body body) {
  auto [limited, cancel] = base::Context::WithTimeout(ctx, limit);
  base::Status done = body(limited);
  cancel();
  return done;
}

base::Error NoSystemStore() {
  return base::Wrap("хранилище доверенных сертификатов системы не найдено", ErrManualInstall);
}

}  // namespace

TrustStore::TrustStore(AuthorityPtr authority, std::string root, std::optional<std::string> home)
    : authority_(std::move(authority)), root_(std::move(root)), home_(std::move(home)) {}

std::string TrustStore::ManualCommand() const {
  return SelectAnchorLayout(root_).layout.InstallCommand(authority_->CertificatePath());
}

bool TrustStore::IsTrusted(const base::Context& ctx) const {
  auto [limited, cancel] = base::Context::WithTimeout(ctx, kCheckLimit);
  const bool trusted = BundleTrusts() || NssTrusts(limited);
  cancel();
  return trusted;
}

Trust TrustStore::Check(const base::Context& ctx) const {
  auto [limited, cancel] = base::Context::WithTimeout(ctx, kCheckLimit);
  Trust t;
  t.system = BundleTrusts();
  t.browsers = NssTrusts(limited);
  cancel();
  return t;
}

bool TrustStore::BundleTrusts() const {
  // The first line of the certificate's PEM body, as the update command writes it.
  std::string line = base::Base64Encode(authority_->CertificateDER());
  if (line.size() > 64) line.resize(64);
  for (const std::string& path : BundlePaths(root_)) {
    std::string content;
    if (ReadWhole(path, content) && content.find(line) != std::string::npos) return true;
  }
  return false;
}

base::Status TrustStore::Install(const base::Context& ctx) const {
  return WithLimit(ctx, kChangeLimit, [this](const base::Context& c) { return InstallWithin(c); });
}

base::Status TrustStore::InstallWithin(const base::Context& ctx) const {
  const SelectedLayout selected = SelectAnchorLayout(root_);
  if (!selected.found) return base::Fail(NoSystemStore());
  const base::Status browser = NssInstall(ctx);
  base::Result<std::string> pem = safefs::ReadFile(authority_->CertificatePath(), kMaxPem);
  if (!pem) return base::Fail(base::Wrap("прочитать сертификат", pem.error()));
  if (base::Status w = WriteAnchor(selected.layout.File(), *pem); !w) {
    return ManualFallback(w.error(), browser ? std::nullopt : std::optional(browser.error()));
  }
  return RunTrustUpdate(ctx, selected.layout);
}

base::Status TrustStore::Uninstall(const base::Context& ctx) const {
  return WithLimit(ctx, kChangeLimit,
                   [this](const base::Context& c) { return UninstallWithin(c); });
}

base::Status TrustStore::UninstallWithin(const base::Context& ctx) const {
  const SelectedLayout selected = SelectAnchorLayout(root_);
  if (!selected.found) return base::Fail(NoSystemStore());
  NssUninstall(ctx);
  const std::string file = selected.layout.File();
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return base::Fail(
        base::Wrap(fmt::format("удалить сертификат из доверенных нужно вручную: {}",
                               selected.layout.RemoveCommand(authority_->CertificatePath())),
                   ErrManualInstall));
  }
  return RunTrustUpdate(ctx, selected.layout);
}

base::Status TrustStore::ManualFallback(const base::Error& write_error,
                                        const std::optional<base::Error>& browser_error) const {
  if (!base::IsPermission(write_error)) {
    return base::Fail(base::Wrap("записать сертификат в хранилище системы", write_error));
  }
  if (browser_error) {
    // Neither store took the root: each says why.
    return base::Join(
        {base::Wrap("установка в хранилище системы требует прав администратора", ErrManualInstall),
         base::Wrap("хранилище браузеров", *browser_error)});
  }
  return base::Fail(base::Error::Wrapping(
      "сертификат добавлен только для браузеров: для остальных программ " + ErrManualInstall.Text(),
      ErrManualInstall));
}

base::Result<std::string> TrustStore::NssDatabase() const {
  std::string home;
  if (home_) {
    home = *home_;
  } else if (const char* env = std::getenv("HOME")) {
    home = env;
  }
  if (home.empty()) {
    return base::Fail(
        base::Wrap("определить домашний каталог", base::Error::New("переменная $HOME не задана")));
  }
  return base::JoinPath({home, ".pki", "nssdb"});
}

base::Status TrustStore::NssInstall(const base::Context& ctx) const {
  VT_ASSIGN_OR_RETURN(const std::string db, NssDatabase());
  VT_RETURN_IF_ERROR(EnsureNssDatabase(ctx, db));
  // What the nickname holds goes first, so that only the current root carries it.
  NssUninstall(ctx);
  return RunCommand(ctx,
                    Certutil(db, {"-A", "-t", std::string(kNssTrustFlags), "-n",
                                  std::string(kNssNickname), "-i", authority_->CertificatePath()}),
                    "добавить сертификат в хранилище браузеров");
}

// On a fresh account the database appears only once a browser has run: make it the way the
// browsers do (an empty password, the "sql:" format), so that the root is there for their
// first start. The home folder itself is never made.
base::Status TrustStore::EnsureNssDatabase(const base::Context& ctx, const std::string& db) const {
  const std::string pki = base::DirName(db);
  for (const std::string& dir : {pki, db}) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return base::Fail(base::PathError("stat", dir, ENOTDIR));
      continue;
    }
    if (errno != ENOENT) return base::Fail(base::PathError("stat", dir, errno));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      return base::Fail(base::PathError("mkdir", dir, errno));
    }
  }
  const std::string cert_db = base::JoinPath({db, "cert9.db"});
  if (::access(cert_db.c_str(), F_OK) == 0) return base::Ok();
  return RunCommand(ctx, Certutil(db, {"-N", "--empty-password"}),
                    "создать хранилище браузеров");
}

void TrustStore::NssUninstall(const base::Context& ctx) const {
  base::Result<std::string> db = NssDatabase();
  if (!db) return;
  const std::vector<std::string> argv = Certutil(*db, {"-D", "-n", std::string(kNssNickname)});
  for (int i = 0; i < kMaxNicknameCertificates; ++i) {
    base::Result<base::RunResult> r = base::Run(ctx, argv);
    if (!r || r->exit_code != 0) return;
  }
}

bool TrustStore::NssTrusts(const base::Context& ctx) const {
  base::Result<std::string> db = NssDatabase();
  if (!db) return false;
  base::Result<base::RunResult> r =
      base::Run(ctx, Certutil(*db, {"-L", "-n", std::string(kNssNickname), "-a"}));
  if (!r || r->exit_code != 0) return false;
  for (const std::string& der : PemCertificates(r->output)) {
    if (der == authority_->CertificateDER()) return true;
  }
  return false;
}

}  // namespace vantrell::platform::certs
