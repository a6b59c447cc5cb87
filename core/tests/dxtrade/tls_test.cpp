// HTTPS and wss against the fake server with a throwaway CA made here.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "dxtrade/auth.h"
#include "dxtrade/stream.h"
#include "dxtrade_test_support.h"

namespace pltrader {
namespace {

using namespace dxtest;

// Deleters that let std::unique_ptr own OpenSSL keys and certificates; Key and Cert below free
// them with EVP_PKEY_free and X509_free when they go out of scope.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds one v3 extension from OpenSSL's text form and appends it at the end of cert's list. The
// context names both issuer and subject, which a value such as "hash" for the subject key
// identifier needs. The local extension is freed afterwards because X509_add_ext keeps its own
// copy.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // In a void helper ASSERT_NE returns only from this function. A rejected value therefore records
  // a failure, and the certificate is still signed without that extension.
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `signer` (itself when issuer is null: the CA).
Cert make_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* signer,
               const char* alt_names, long serial) {
  Cert cert(X509_new());
  // The version number is zero-based: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // The certificate is valid from one hour in the past to one day ahead, so a clock running
  // slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), long{24} * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer the certificate names itself as issuer, which makes it a self-signed root.
  X509* issuer_cert = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer_cert));
  // The root gets CA:TRUE and keyCertSign so a verifier accepts it as the signer of a chain. A
  // leaf gets CA:FALSE, its subject alt names and serverAuth; alt_names must be non-null on that
  // path.
  if (issuer == nullptr) {
    add_extension(cert.get(), issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert.get(), issuer_cert, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), issuer_cert, NID_basic_constraints, "CA:FALSE");
    add_extension(cert.get(), issuer_cert, NID_subject_alt_name, alt_names);
    add_extension(cert.get(), issuer_cert, NID_ext_key_usage, "serverAuth");
  }
  // Every certificate here is signed with the CA key using SHA-256, the self-signed root included.
  X509_sign(cert.get(), signer, EVP_sha256());
  return cert;
}

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
// before BIO_free releases it.
std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(size));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no password are given, so the key PEM is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(size));
  BIO_free(bio);
  return out;
}

// Holds the PEM texts for one throwaway chain: ca is the root certificate, and good and wrong are
// two server identities that share one private key.
struct Pki {
  std::string ca;
  FakeTls good;   // for 127.0.0.1
  FakeTls wrong;  // for another host name only
};

Pki make_pki() {
  Key ca_key(EVP_EC_gen("P-256"));
  Cert ca = make_cert(ca_key.get(), "pltrader test CA", nullptr, ca_key.get(), nullptr, 1);
  Key server_key(EVP_EC_gen("P-256"));
  Cert good = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), "IP:127.0.0.1", 2);
  Cert wrong =
      make_cert(server_key.get(), "wrong.example", ca.get(), ca_key.get(), "DNS:wrong.example", 3);
  const std::string key = key_pem(server_key.get());
  return {cert_pem(ca.get()), {cert_pem(good.get()), key}, {cert_pem(wrong.get()), key}};
}

// The connect to `server` with the test CA as the only root; the session writes to `log` for as
// long as it lives.
ConnectResult connect_trusting(const Pki& pki, const FakeDxTradeServer& server, LineLog& log) {
  // Only the CA and the broker base URL differ from fast_options. The URL's scheme comes from how
  // the server was built, and it is https when a FakeTls was given.
  DxTradeOptions options = fast_options(log);
  options.ca_pem = pki.ca;
  Config config;
  config.broker.base_url = server.base_url();
  return dxtrade_connect(config, options);
}

// Runs a full connect over TLS: the login goes over HTTPS, then one wss stream opens, and its
// scripted first frame supplies the current account A1.
TEST(DxTradeTls, ConnectOverHttpsAndWssWithTheInjectedCa) {
  const Pki pki = make_pki();
  store_demo_login();
  FakeDxTradeServer server(pki.good);
  // Checks that the server really speaks TLS; over plain http the rest of the test would pass
  // without testing anything here.
  ASSERT_EQ(server.base_url().substr(0, 8), "https://");
  serve_login(server);
  server.script_stream({FakeStreamStep::send(accounts_frame("A1"))});
  LineLog log;
  ConnectResult result = connect_trusting(pki, server, log);
  ASSERT_TRUE(result.ok()) << result.error().text();
  EXPECT_EQ(result->state.current_account->id, "A1");
  ASSERT_EQ(server.stream_count(), 1u);
  // The stream handshake must carry an Origin header equal to the https base URL.
  EXPECT_EQ(server.stream_handshake(0).header("Origin"), server.base_url());

  // The session's own requests go over HTTPS with the same roots.
  server.on("GET", "/api/suggest", [](const FakeRequest&) { return ok("{}"); });
  // A request made after connect also succeeds, which needs the CA to have reached the broker's
  // own HTTP client.
  EXPECT_TRUE(result->broker->search_symbols("A").ok());
}

// No hop leaves TLS, with a body or without: the connect fails and the plain server gets nothing.
TEST(DxTradeTls, ARedirectFromHttpsToHttpIsRefused) {
  // Each row is one redirect: the method and path the connect sends, and the 3xx code the https
  // server answers with.
  struct Case {
    const char* method;
    const char* path;  // of the https server, as the connect asks for it
    int code;
  };
  const Pki pki = make_pki();
  // The rows are a 302 on the start page GET and a 307 on the login POST. A 307 keeps the method
  // and body, so the second row checks a redirect that would resend the login. An empty path is
  // served at "/" but stays empty in the expected URL text.
  for (const Case& c : {Case{"GET", "", 302}, Case{"POST", "/api/auth/login", 307}}) {
    SCOPED_TRACE(c.method);
    store_demo_login();
    FakeDxTradeServer server(pki.good);
    // The plain server answers both GET and POST at /landing, so any redirect that was followed
    // would show up in its requests.
    FakeDxTradeServer plain;  // another port, no TLS
    serve_login(server);
    const std::string to = plain.base_url() + "/landing";
    server.on(c.method, *c.path != 0 ? c.path : "/", [&](const FakeRequest&) {
      FakeResponse r = status(c.code, "");
      r.headers = {{"Location", to}};
      return r;
    });
    for (const char* method : {"GET", "POST"}) {
      plain.on(method, "/landing", [](const FakeRequest&) { return ok(std::string(kStartPage)); });
    }
    LineLog log;
    ConnectResult result = connect_trusting(pki, server, log);
    ASSERT_FALSE(result.ok());
    // The error names the https URL that was asked for and the http target the redirect pointed
    // to.
    EXPECT_EQ(result.error().text(),
              "HTTP error: error sending request for url (" + server.base_url() + c.path +
                  "): refused to follow a redirect from https to " + to + ": it would leave TLS");
    EXPECT_TRUE(plain.requests().empty());
  }
}

// A default client and stream use the built-in roots, which do not hold the throwaway CA. Both
// fail during the handshake, so there is no HTTP reply, and the server records no request and no
// stream.
TEST(DxTradeTls, BuiltInRootsRefuseTheTestCa) {
  const Pki pki = make_pki();
  FakeDxTradeServer server(pki.good);
  server.on("GET", "/", [](const FakeRequest&) { return ok("hi"); });
  HttpClient client;
  HttpOutcome https = client.send("GET", server.base_url() + "/", {});
  ASSERT_FALSE(https.ok());
  EXPECT_FALSE(https.error().reply.has_value());

  LineLog log;
  Result<StreamConnection> wss = connect_stream(server.base_url(), "", fast_options(log));
  ASSERT_FALSE(wss.ok());
  EXPECT_EQ(wss.error().kind(), CoreError::Kind::WebSocket);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(server.stream_count(), 0u);

  // The same server is fine once its CA is trusted.
  HttpSettings settings;
  settings.ca_pem = pki.ca;
  HttpClient trusting(settings);
  EXPECT_TRUE(trusting.send("GET", server.base_url() + "/", {}).ok());
}

// The chain verifies against the supplied CA, but the certificate names only wrong.example. Both
// HTTPS and wss to the server's URL therefore fail before any reply or stream.
TEST(DxTradeTls, WrongHostNameIsRefused) {
  const Pki pki = make_pki();
  FakeDxTradeServer server(pki.wrong);
  server.on("GET", "/", [](const FakeRequest&) { return ok("hi"); });
  HttpSettings settings;
  settings.ca_pem = pki.ca;
  HttpClient client(settings);
  HttpOutcome https = client.send("GET", server.base_url() + "/", {});
  ASSERT_FALSE(https.ok());
  EXPECT_FALSE(https.error().reply.has_value());

  LineLog log;
  DxTradeOptions options = fast_options(log);
  options.ca_pem = pki.ca;
  Result<StreamConnection> wss = connect_stream(server.base_url(), "", options);
  ASSERT_FALSE(wss.ok());
  EXPECT_EQ(wss.error().kind(), CoreError::Kind::WebSocket);
  EXPECT_EQ(server.stream_count(), 0u);
}

}  // namespace
}  // namespace pltrader
