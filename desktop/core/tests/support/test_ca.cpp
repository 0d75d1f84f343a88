/*
 * Builds a self-signed root and a leaf signed with the root's key, both on fresh P-256 keys, and
 * returns them as PEM text. Each certificate gets its common fields, then its issuer and
 * extensions, and its signature last, because the signature covers the rest. The root comes first,
 * since the leaf takes its issuer name and key identifier from it. The root's private key is freed
 * when make returns, so that root can sign nothing more.
 */
#include "support/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace tvl::test {

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // The context lets OpenSSL work out values: "hash" comes from the subject's public key, "keyid"
  // from the issuer's key identifier, so both must be set beforehand.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so `ext` still has to be freed here.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert make_cert(EVP_PKEY* key, const std::string& cn, long serial) {
  Cert cert(X509_new());
  // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, which tolerates a clock that runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return cert;
}

std::string pem_of(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // `data` points into memory the BIO owns, so the string copies it before the BIO is freed.
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string pem_of(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

TestCa TestCa::make(Options options) {
  // Shared by all calls in the process, so serials do not repeat: the first call uses 1001 and
  // 1002.
  static long serial = 1000;
  Key root_key(EVP_EC_gen("P-256"));
  Key leaf_key(EVP_EC_gen("P-256"));
  check(root_key && leaf_key, "key");

  Cert root = make_cert(root_key.get(), options.name, ++serial);
  X509_set_issuer_name(root.get(), X509_get_subject_name(root.get()));
  add_ext(root.get(), root.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(root.get(), root.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(root.get(), root.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(root.get(), root_key.get(), options.sha1_root ? EVP_sha1() : EVP_sha256()) > 0, "sign root");

  Cert leaf = make_cert(leaf_key.get(), "127.0.0.1", ++serial);
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(root.get()));
  add_ext(leaf.get(), root.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(leaf.get(), root.get(), NID_subject_alt_name, "IP:127.0.0.1");
  add_ext(leaf.get(), root.get(), NID_ext_key_usage, "serverAuth");
  add_ext(leaf.get(), root.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(leaf.get(), root_key.get(), EVP_sha256()) > 0, "sign leaf");

  TestCa ca;
  ca.root_pem = pem_of(root.get());
  ca.leaf.cert_chain_pem = pem_of(leaf.get());
  ca.leaf.key_pem = pem_of(leaf_key.get());
  return ca;
}

}  // namespace tvl::test
