#include "tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace appserver {

namespace {

// What OpenSSL last said on this thread, for a message or the log.
std::string openSslReason() {
    std::string reason;
    while (const unsigned long code = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        if (!reason.empty()) reason += "; ";
        reason += text;
    }
    return reason.empty() ? std::string("sem detalhe do OpenSSL") : reason;
}

// Why FILE cannot be used at all, or empty when it is a readable file.
std::string fileProblem(const std::string& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return "o arquivo não existe";
    if (!S_ISREG(info.st_mode)) return "não é um arquivo comum";
    if (::access(file.c_str(), R_OK) != 0) return "não há permissão para ler o arquivo";
    return {};
}

// An encrypted key would make OpenSSL ask for its password on the terminal: refuse it instead.
int noPassword(char*, int, int, void*) {
    return 0;
}

// Plain bytes are encrypted this many at a time, so that OpenSSL's output buffer stays small
// however large the reply.
constexpr std::size_t kSendChunk = 256 * 1024;
// A record's worth: SSL_read gives at most one record at a time.
constexpr int kReadChunk = 16 * 1024;

}  // namespace

std::unique_ptr<TlsContext> TlsContext::load(const std::string& certFile,
                                             const std::string& keyFile, std::string* error) {
    if (const std::string problem = fileProblem(certFile); !problem.empty()) {
        *error = "não foi possível ler o certificado TLS " + certFile +
                 " (--tls-cert): " + problem + ". Verifique o caminho e as permissões do arquivo.";
        return nullptr;
    }
    if (const std::string problem = fileProblem(keyFile); !problem.empty()) {
        *error = "não foi possível ler a chave privada TLS " + keyFile +
                 " (--tls-key): " + problem + ". Verifique o caminho e as permissões do arquivo.";
        return nullptr;
    }
    ERR_clear_error();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx) {
        *error = "não foi possível preparar o TLS: " + openSslReason();
        return nullptr;
    }
    std::unique_ptr<TlsContext> context(new TlsContext(ctx));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // No resumption: a desk keeps its one connection, so tickets and a session cache would only
    // add a message after every handshake and state to keep. No renegotiation either.
    SSL_CTX_set_options(
        ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Idle clients (there may be a thousand) hold no record buffers.
    SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
    SSL_CTX_set_default_passwd_cb(ctx, noPassword);
    if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
        *error = "o arquivo " + certFile +
                 " (--tls-cert) não contém um certificado no formato PEM (" + openSslReason() +
                 "). Informe o certificado do servidor, seguido dos intermediários, em PEM.";
        return nullptr;
    }
    const auto mismatch = [&] {
        ERR_clear_error();
        *error = "a chave privada " + keyFile + " (--tls-key) não é a do certificado " + certFile +
                 " (--tls-cert). Informe a chave que acompanha o certificado.";
        return nullptr;
    };
    if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        const unsigned long last = ERR_peek_last_error();
        if (ERR_GET_LIB(last) == ERR_LIB_X509 &&
            (ERR_GET_REASON(last) == X509_R_KEY_VALUES_MISMATCH ||
             ERR_GET_REASON(last) == X509_R_KEY_TYPE_MISMATCH))
            return mismatch();
        *error = "o arquivo " + keyFile +
                 " (--tls-key) não contém uma chave privada no formato PEM sem senha (" +
                 openSslReason() + "). Informe a chave do certificado, em PEM e sem senha.";
        return nullptr;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) return mismatch();
    return context;
}

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
}

TlsSession::TlsSession(const TlsContext& context) {
    ssl_ = SSL_new(context.ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (!ssl_ || !in_ || !out_) {
        BIO_free(in_);
        BIO_free(out_);
        in_ = out_ = nullptr;
        failure_ = "out of memory";
        return;
    }
    // An empty input means "more to come", not the end of the stream.
    BIO_set_mem_eof_return(in_, -1);
    BIO_set_mem_eof_return(out_, -1);
    SSL_set_bio(ssl_, in_, out_);  // the session owns both from here
    SSL_set_accept_state(ssl_);
}

TlsSession::~TlsSession() {
    SSL_free(ssl_);
}

bool TlsSession::fail(int result) {
    const int code = SSL_get_error(ssl_, result);
    std::string reason = openSslReason();
    if (code == SSL_ERROR_SYSCALL && reason == "sem detalhe do OpenSSL")
        reason = "unexpected end of the stream";
    failure_ = reason;
    return false;
}

void TlsSession::drain(std::string& out) {
    const std::size_t pending = BIO_ctrl_pending(out_);
    if (pending == 0) return;
    const std::size_t at = out.size();
    out.resize(at + pending);
    const int n = BIO_read(out_, out.data() + at, static_cast<int>(pending));
    out.resize(at + static_cast<std::size_t>(std::max(n, 0)));
}

bool TlsSession::receive(std::string_view encrypted, std::string& plain, std::string& out) {
    if (failed()) return false;
    if (peerClosed_) return true;
    ERR_clear_error();
    if (!encrypted.empty() &&
        BIO_write(in_, encrypted.data(), static_cast<int>(encrypted.size())) !=
            static_cast<int>(encrypted.size())) {
        failure_ = "out of memory";
        return false;
    }
    if (!established_) {
        const int result = SSL_do_handshake(ssl_);
        if (result != 1) {
            const int code = SSL_get_error(ssl_, result);
            if (code != SSL_ERROR_WANT_READ && code != SSL_ERROR_WANT_WRITE) return fail(result);
            drain(out);
            return true;
        }
        established_ = true;
        drain(out);
        if (!flushHeld(out)) return false;
    }
    for (;;) {
        char chunk[kReadChunk];
        const int n = SSL_read(ssl_, chunk, kReadChunk);
        if (n > 0) {
            plain.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        const int code = SSL_get_error(ssl_, n);
        if (code == SSL_ERROR_WANT_READ) break;
        if (code == SSL_ERROR_ZERO_RETURN) {
            peerClosed_ = true;
            break;
        }
        return fail(n);
    }
    drain(out);
    return true;
}

bool TlsSession::flushHeld(std::string& out) {
    if (held_.empty()) return true;
    const std::string held = std::move(held_);
    held_.clear();
    return send(held, out);
}

bool TlsSession::send(std::string_view data, std::string& out) {
    if (failed()) return false;
    if (!established_) {
        held_.append(data);
        return true;
    }
    ERR_clear_error();
    while (!data.empty()) {
        const std::size_t piece = std::min(data.size(), kSendChunk);
        const int n = SSL_write(ssl_, data.data(), static_cast<int>(piece));
        if (n <= 0) return fail(n);
        data.remove_prefix(static_cast<std::size_t>(n));
        drain(out);
    }
    return true;
}

}  // namespace appserver
