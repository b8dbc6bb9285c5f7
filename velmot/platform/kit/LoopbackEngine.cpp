// The loopback servers: the one file of the kit that includes httplib.h.
#include "velmot/platform/kit/LoopbackEngine.hpp"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmot::loopback {

namespace {

// A self-signed certificate for 127.0.0.1 and its key: valid from a day ago to a day ahead, or,
// expired, from two days ago to yesterday.
struct SelfSigned {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;

    // The fields are filled before X509_sign, whose signature covers them; a change made after it
    // would make the certificate fail verification.
    explicit SelfSigned(bool expired)
    {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        if (!key || !certificate)
            throw std::runtime_error("cannot make a test certificate");
        // Versions count from zero, so 2 means X.509 v3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Offsets in seconds from now: expired gives -172800 to -86400, otherwise -86400 to 86400.
        X509_gmtime_adj(X509_getm_notBefore(certificate), expired ? -2 * 86'400 : -86'400);
        X509_gmtime_adj(X509_getm_notAfter(certificate), expired ? -86'400 : 86'400);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // An issuer equal to the subject, signed with the certificate's own key, is what makes it
        // self-signed: a client that checks certificates has to be told to trust it.
        X509_set_issuer_name(certificate, name);
        if (X509_sign(certificate, key, EVP_sha256()) == 0)
            throw std::runtime_error("cannot sign the test certificate");
    }
    ~SelfSigned()
    {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
    SelfSigned(const SelfSigned&) = delete;
    SelfSigned& operator=(const SelfSigned&) = delete;
};

// Runs one httplib server on its own thread, records the requests routed to it and lets handler_
// compose the answers. mutex_ guards stalled_, ending_ and seen_, which the server's threads share
// with the caller's.
class ServerEngine final : public LoopbackServer::Engine {
public:
    ServerEngine(LoopbackServer::Handler handler, LoopbackServer::Tls tls)
        : handler_(std::move(handler))
    {
        if (tls != LoopbackServer::Tls::none) {
            identity_ = std::make_unique<SelfSigned>(tls == LoopbackServer::Tls::expired);
            server_ = std::make_unique<httplib::SSLServer>(identity_->certificate, identity_->key);
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        auto each = [this](const httplib::Request& request, httplib::Response& response) { answer(request, response); };
        server_->Get(".*", each).Post(".*", each).Put(".*", each).Delete(".*", each);
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("cannot bind a server on 127.0.0.1");
        // listen_after_bind blocks until stop(), hence the thread; it starts in the constructor
        // body, when mutex_ and the other members declared after thread_ already exist.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // stop() does nothing to a server that is not running yet.
        while (!server_->is_running())
            std::this_thread::yield();
    }

    ~ServerEngine() override
    {
        {
            // Waiting requests are woken before the server stops: a stalled one holds a server
            // thread, and join() would not return while it slept.
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        released_.notify_all();
        server_->stop();
        thread_.join();
    }

    int port() const override { return port_; }
    bool secure() const override { return identity_ != nullptr; }

    std::vector<SeenRequest> seen() const override
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

    std::string certificatePem() const override
    {
        if (!identity_)
            return {};
        BIO* memory = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(memory, identity_->certificate);
        char* data = nullptr;
        // The bytes belong to the BIO and carry no terminator, so they are copied by length before
        // it is freed.
        long length = BIO_get_mem_data(memory, &data);
        std::string pem(data, static_cast<size_t>(length));
        BIO_free(memory);
        return pem;
    }

    void stall() override
    {
        // Holds requests that reach the wait from now on; one already past it still gets its
        // answer.
        std::lock_guard lock(mutex_);
        stalled_ = true;
    }

    void release() override
    {
        {
            std::lock_guard lock(mutex_);
            stalled_ = false;
        }
        released_.notify_all();
    }

private:
    void answer(const httplib::Request& request, httplib::Response& response)
    {
        SeenRequest record { request.method, request.target, {}, request.body, {} };
        for (const auto& [name, value] : request.headers)
            record.headers.emplace_back(name, value);
        for (const auto& [name, part] : request.files)
            record.parts.push_back({ part.name, part.filename, part.content_type, part.content });
        {
            std::unique_lock lock(mutex_);
            // Recorded before the wait, so seen() shows a request that is still stalled.
            seen_.push_back(record);
            released_.wait(lock, [this] { return !stalled_ || ending_; });
            if (ending_)
                return;
        }
        // mutex_ is free by now, so handler_ may call back into seen() or stall(); requests served
        // at once may run it at the same time.
        Answer answer = handler_(record);
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers)
            response.set_header(name, value);
        response.set_content(answer.body, answer.contentType);
    }

    LoopbackServer::Handler handler_;
    // Declared before server_, so it is destroyed after the server built from it.
    std::unique_ptr<SelfSigned> identity_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stalled_ = false;
    bool ending_ = false;
    std::vector<SeenRequest> seen_;
};

} // namespace

std::unique_ptr<LoopbackServer::Engine> startEngine(LoopbackServer::Handler handler, LoopbackServer::Tls tls)
{
    // Returns once the server is running, so a client can connect at once; throws when the port or
    // the certificate cannot be had.
    return std::make_unique<ServerEngine>(std::move(handler), tls);
}

} // namespace velmot::loopback
