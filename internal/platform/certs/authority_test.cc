#include "internal/platform/certs/authority.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/syserr.h"
#include "internal/platform/certs/testing_util.h"
#include "internal/platform/safefs/safefs.h"

namespace vantrell::platform::certs {
namespace {

using namespace std::chrono_literals;
using testing::Exists;
using ::testing::HasSubstr;
using testing::ModeOf;
using testing::ReadAll;
using testing::Shell;
using ::testing::StartsWith;
using testing::TempDir;
using testing::WriteAll;

AuthorityPtr MustLoadOrCreate(const std::string& dir) {
  auto a = LoadOrCreate(dir);
  EXPECT_TRUE(a.has_value()) << a.error().Text();
  return a.value_or(nullptr);
}

TEST(CertsAuthorityTest, CreatesFilesWithModesAndTheRootCertificate) {
  TempDir tmp;
  std::string dir = tmp / "data/vantrell/Certificates";
  AuthorityPtr a = MustLoadOrCreate(dir);
  ASSERT_TRUE(a);

  std::string cert_path = dir + "/vantrell-ca.pem";
  std::string key_path = dir + "/vantrell-ca-key.pem";
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(cert_path), 0644u);
  EXPECT_EQ(ModeOf(key_path), 0600u);
  EXPECT_THAT(ReadAll(cert_path), StartsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_THAT(ReadAll(key_path), StartsWith("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_EQ(ReadAll(cert_path), a->CertificatePEM());
  EXPECT_EQ(a->CertificatePath(), cert_path);

  // What an outside tool sees.
  std::string text = Shell("openssl x509 -in '" + cert_path +
                           "' -noout -subject -issuer -ext basicConstraints,keyUsage,"
                           "subjectKeyIdentifier,extendedKeyUsage,subjectAltName -text");
  EXPECT_THAT(text, HasSubstr("subject=O = Vantrell, CN = Vantrell Root CA"));
  EXPECT_THAT(text, HasSubstr("issuer=O = Vantrell, CN = Vantrell Root CA"));
  EXPECT_THAT(text, HasSubstr("X509v3 Basic Constraints: critical\n    CA:TRUE, pathlen:0"));
  EXPECT_THAT(
      text,
      HasSubstr("X509v3 Key Usage: critical\n    Digital Signature, Certificate Sign, CRL Sign"));
  EXPECT_THAT(text, HasSubstr("X509v3 Subject Key Identifier"));
  EXPECT_THAT(text, HasSubstr("Signature Algorithm: ecdsa-with-SHA256"));
  EXPECT_THAT(text, HasSubstr("NIST CURVE: P-256"));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Extended Key Usage")));
  EXPECT_THAT(text, ::testing::Not(HasSubstr("Alternative Name")));
  int status = 0;
  std::string verified =
      Shell("openssl verify -CAfile '" + cert_path + "' '" + cert_path + "'", &status);
  EXPECT_EQ(status, 0) << verified;
  std::string key_text = Shell("openssl ec -in '" + key_path + "' -noout -text");
  EXPECT_THAT(key_text, HasSubstr("ASN1 OID: prime256v1"));
  EXPECT_THAT(key_text, HasSubstr("pub:"));

  Info info = a->Info();
  EXPECT_EQ(info.common_name, "Vantrell Root CA");
  EXPECT_EQ(info.file_path, cert_path);
  EXPECT_EQ(info.not_after - info.not_before, std::chrono::nanoseconds(43801h));
  EXPECT_THAT(info.serial_number, ::testing::MatchesRegex("[1-9][0-9]*"));
  // The tool's SHA-256 fingerprint is ours.
  std::string fp = Shell("openssl x509 -in '" + cert_path + "' -noout -fingerprint -sha256");
  EXPECT_THAT(fp, HasSubstr("=" + info.fingerprint + "\n"));
}

TEST(CertsAuthorityTest, ReloadsAndRecreatesWhenAFileGoes) {
  TempDir tmp;
  std::string dir = tmp.path();
  AuthorityPtr first = MustLoadOrCreate(dir);
  AuthorityPtr again = MustLoadOrCreate(dir);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->Info().fingerprint, again->Info().fingerprint);
  EXPECT_EQ(first->CertificateDER(), again->CertificateDER());
  EXPECT_EQ(EVP_PKEY_eq(first->PrivateKey(), again->PrivateKey()), 1);

  auto loaded = Load(dir);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ((*loaded)->CertificateDER(), first->CertificateDER());

  for (std::string_view gone : {kKeyFile, kCertificateFile}) {
    AuthorityPtr before = MustLoadOrCreate(dir);
    ASSERT_EQ(::unlink((tmp / gone).c_str()), 0);
    auto missing = Load(dir);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(base::Is(missing.error(), ErrNoAuthority)) << missing.error().Text();
    AuthorityPtr after = MustLoadOrCreate(dir);
    ASSERT_TRUE(after);
    EXPECT_NE(after->Info().fingerprint, before->Info().fingerprint) << gone;
  }
}

TEST(CertsAuthorityTest, KeyOfAnotherAuthorityGivesANewPairWithAPrivateKeyFile) {
  TempDir a_dir;
  TempDir b_dir;
  AuthorityPtr a = MustLoadOrCreate(a_dir.path());
  AuthorityPtr b = MustLoadOrCreate(b_dir.path());
  ASSERT_TRUE(a && b);
  // b's key next to a's certificate, with a mode that someone widened.
  WriteAll(a_dir / kKeyFile, ReadAll(b_dir / kKeyFile));
  ASSERT_EQ(::chmod((a_dir / kKeyFile).c_str(), 0644), 0);

  auto mismatch = Load(a_dir.path());
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(base::Is(mismatch.error(), ErrKeyMismatch));
  EXPECT_EQ(mismatch.error().Text(), "ключ корневого сертификата не соответствует сертификату");

  AuthorityPtr fresh = MustLoadOrCreate(a_dir.path());
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->Info().fingerprint, a->Info().fingerprint);
  EXPECT_NE(fresh->Info().fingerprint, b->Info().fingerprint);
  EXPECT_EQ(ModeOf(a_dir / kKeyFile), 0600u);
  EXPECT_TRUE(Load(a_dir.path()).has_value());
}

TEST(CertsAuthorityTest, ExpiredCertificateIsReplaced) {
  TempDir tmp;
  auto now = std::chrono::system_clock::now();
  auto old = Create(tmp.path(), now - 1826 * 24h);
  ASSERT_TRUE(old) << old.error().Text();
  EXPECT_LT((*old)->NotAfter(), now);

  AuthorityPtr fresh = MustLoadOrCreate(tmp.path());
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->Info().fingerprint, (*old)->Info().fingerprint);
  EXPECT_GT(fresh->NotAfter(), now);
  // Still valid a moment before its end: kept.
  AuthorityPtr kept = *LoadOrCreate(tmp.path(), fresh->NotAfter() - 1s);
  EXPECT_EQ(kept->CertificateDER(), fresh->CertificateDER());
}

// Files that exist but do not decode are reported and left exactly as they are.
TEST(CertsAuthorityTest, UndecodableFilesAreReportedAndKept) {
  TempDir source;
  AuthorityPtr a = MustLoadOrCreate(source.path());
  ASSERT_TRUE(a);
  std::string good_cert = ReadAll(source / kCertificateFile);
  std::string good_key = ReadAll(source / kKeyFile);
  std::string pkcs8 = Shell("openssl pkcs8 -topk8 -nocrypt -in '" + (source / kKeyFile) + "'");
  ASSERT_THAT(pkcs8, StartsWith("-----BEGIN PRIVATE KEY-----"));

  struct Case {
    std::string name;
    std::string cert;
    std::string key;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"plain text", "это не сертификат\n", good_key, "файл не содержит сертификата в формате PEM"},
      {"key first", good_key + good_cert, good_key, "файл не содержит сертификата в формате PEM"},
      {"bad DER", "-----BEGIN CERTIFICATE-----\nAAECAwQF\n-----END CERTIFICATE-----\n", good_key,
       "разобрать сертификат: "},
      {"key not PEM", good_cert, "ключ", "файл не содержит ключа в формате PEM"},
      {"PKCS#8 key", good_cert, pkcs8, "разобрать ключ: "},
      {"bad key DER", good_cert,
       "-----BEGIN EC PRIVATE KEY-----\nAAECAwQF\n-----END EC PRIVATE KEY-----\n",
       "разобрать ключ: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteAll(tmp / kCertificateFile, c.cert);
    WriteAll(tmp / kKeyFile, c.key);
    auto loaded = LoadOrCreate(tmp.path());
    ASSERT_FALSE(loaded);
    EXPECT_THAT(loaded.error().Text(), StartsWith(c.error_prefix));
    EXPECT_EQ(ReadAll(tmp / kCertificateFile), c.cert);
    EXPECT_EQ(ReadAll(tmp / kKeyFile), c.key);
  }

  // The first CERTIFICATE block counts; what follows it does not.
  TempDir extra;
  WriteAll(extra / kCertificateFile, good_cert + "trailing words\n" + good_key);
  WriteAll(extra / kKeyFile, good_key);
  auto loaded = Load(extra.path());
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ((*loaded)->CertificateDER(), a->CertificateDER());
  EXPECT_EQ((*loaded)->CertificatePEM(), good_cert + "trailing words\n" + good_key);

  // A link in place of the certificate is refused, not followed, and not replaced.
  TempDir linked;
  ASSERT_EQ(::symlink((source / kCertificateFile).c_str(), (linked / kCertificateFile).c_str()), 0);
  WriteAll(linked / kKeyFile, good_key);
  auto refused = LoadOrCreate(linked.path());
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Text(), StartsWith("прочитать корневой сертификат: "));
  EXPECT_TRUE(base::Is(refused.error(), safefs::ErrSymlink));
  EXPECT_TRUE(std::filesystem::is_symlink(linked / kCertificateFile));
}

TEST(CertsAuthorityTest, RemoveDeletesWhatExists) {
  TempDir tmp;
  AuthorityPtr a = MustLoadOrCreate(tmp.path());
  ASSERT_TRUE(a);
  ASSERT_EQ(::unlink((tmp / kKeyFile).c_str()), 0);
  EXPECT_TRUE(a->Remove().has_value());
  EXPECT_FALSE(Exists(tmp / kCertificateFile));
  EXPECT_TRUE(a->Remove().has_value());
}

TEST(CertsAuthorityTest, FingerprintForm) {
  // SHA-256 of nothing: e3b0c442...b855.
  std::string empty = Fingerprint("");
  EXPECT_EQ(empty,
            "E3:B0:C4:42:98:FC:1C:14:9A:FB:F4:C8:99:6F:B9:24:27:AE:41:E4:64:9B:93:4C:A4:95:99:1B:"
            "78:52:B8:55");
  EXPECT_EQ(empty.size(), 95u);
  for (size_t i = 0; i < empty.size(); ++i) {
    if (i % 3 == 2) {
      EXPECT_EQ(empty[i], ':') << i;
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(empty[i])) ||
                  (empty[i] >= 'A' && empty[i] <= 'F'))
          << i;
    }
  }
}

}  // namespace
}  // namespace vantrell::platform::certs
