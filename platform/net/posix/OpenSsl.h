// OpenSSL, loaded on the first https request (or signed DNS update) instead
// of at start: a service that fetches plain http only never maps libssl and
// libcrypto, about 1.7 MiB of resident memory. The table holds the library's
// functions that the TLS connection and the HMAC of TSIG call; the header
// macros they use are spelled out over them.
#pragma once

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// Every OpenSSL function the TLS connection and the HMAC call.
// clang-format off
#define ZELVO_OPENSSL_FUNCTIONS(X)       \
  X(BIO_ctrl)                            \
  X(BIO_free)                            \
  X(BIO_new)                             \
  X(BIO_s_mem)                           \
  X(BIO_write)                           \
  X(CRYPTO_memcmp)                       \
  X(ERR_clear_error)                     \
  X(ERR_get_error)                       \
  X(ERR_peek_error)                      \
  X(ERR_reason_error_string)             \
  X(EVP_sha1)                            \
  X(EVP_sha256)                          \
  X(EVP_sha512)                          \
  X(HMAC)                                \
  X(SSL_CTX_ctrl)                        \
  X(SSL_CTX_free)                        \
  X(SSL_CTX_load_verify_file)            \
  X(SSL_CTX_new)                         \
  X(SSL_CTX_sess_set_new_cb)             \
  X(SSL_CTX_set_default_verify_dir)      \
  X(SSL_CTX_set_default_verify_file)     \
  X(SSL_CTX_set_options)                 \
  X(SSL_CTX_set_verify)                  \
  X(SSL_CTX_up_ref)                      \
  X(SSL_SESSION_free)                    \
  X(SSL_SESSION_up_ref)                  \
  X(SSL_connect)                         \
  X(SSL_ctrl)                            \
  X(SSL_free)                            \
  X(SSL_get0_param)                      \
  X(SSL_get_error)                       \
  X(SSL_get_ex_data)                     \
  X(SSL_get_ex_data_X509_STORE_CTX_idx)  \
  X(SSL_get_shutdown)                    \
  X(SSL_get_verify_result)               \
  X(SSL_new)                             \
  X(SSL_read)                            \
  X(SSL_set1_host)                       \
  X(SSL_set_bio)                         \
  X(SSL_set_connect_state)               \
  X(SSL_set_ex_data)                     \
  X(SSL_set_session)                     \
  X(SSL_set_shutdown)                    \
  X(SSL_write)                           \
  X(TLS_client_method)                   \
  X(X509_STORE_CTX_get_current_cert)     \
  X(X509_STORE_CTX_get_error_depth)      \
  X(X509_STORE_CTX_get_ex_data)          \
  X(X509_VERIFY_PARAM_set1_ip_asc)       \
  X(X509_VERIFY_PARAM_set_hostflags)     \
  X(X509_digest)                         \
  X(X509_get_default_cert_dir)           \
  X(X509_get_default_cert_file)          \
  X(X509_get_default_cert_dir_env)       \
  X(X509_get_default_cert_file_env)      \
  X(X509_verify_cert_error_string)
// clang-format on

struct TOpenSsl {
#define ZELVO_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
  ZELVO_OPENSSL_FUNCTIONS(ZELVO_OPENSSL_MEMBER)
#undef ZELVO_OPENSSL_MEMBER
};

// The functions of libssl.so.3 (and libcrypto, which it loads), loaded on the
// first call and kept for the life of the process. Throws Exception
// "TLS: OpenSSL cannot be loaded: <reason>" when the library or one of its
// functions is missing; the next call tries again.
const TOpenSsl& OpenSsl();
