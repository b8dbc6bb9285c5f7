// The test servers: the only test file that includes httplib.h.
#include "LoopbackServer.hpp"

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velmot::test {

namespace {

// A self-signed certificate for 127.0.0.1 and its key: valid from a day ago to a day ahead, or,
// expired, from two days ago to yesterday.
struct SelfSigned {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;

    explicit SelfSigned(bool expired)
    {
        key = EVP_EC_gen("P-256");
        certificate = X509_new();
        if (!key || !certificate)
            throw std::runtime_error("cannot make a test certificate");
        // X.509 versions are numbered from zero, so 2 makes this a version 3 certificate.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), expired ? -2 * 86'400 : -86'400);
        X509_gmtime_adj(X509_getm_notAfter(certificate), expired ? -86'400 : 86'400);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equal to subject is what makes the certificate self-signed. The signature covers
        // every field set above, so a field changed after X509_sign would no longer match it.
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

} // namespace

// Shared between the test's thread and the server's request threads. `mutex` guards `stalled`,
// `ending` and `seen`; the fields above it are set up by the constructor. `identity` is declared
// before `server`, so the server is destroyed first.
struct LoopbackServer::State {
    Handler handler;
    std::unique_ptr<SelfSigned> identity;
    std::unique_ptr<httplib::Server> server;
    int port = 0;
    bool secure = false;
    std::thread thread;

    mutable std::mutex mutex;
    std::condition_variable released;
    bool stalled = false;
    bool ending = false;
    std::vector<SeenRequest> seen;

    // Runs on a server thread for each routed request. The request is recorded before any waiting,
    // so a test can see through seen() that a stalled request has arrived.
    void answer(const httplib::Request& request, httplib::Response& response)
    {
        SeenRequest record { request.method, request.target, {}, request.body, {} };
        for (const auto& [name, value] : request.headers)
            record.headers.emplace_back(name, value);
        for (const auto& [name, part] : request.files)
            record.parts.push_back({ part.name, part.filename, part.content_type, part.content });
        {
            std::unique_lock lock(mutex);
            seen.push_back(record);
            released.wait(lock, [this] { return !stalled || ending; });
            // The server is being destroyed: the handler is not called and the response stays as
            // it was passed in.
            if (ending)
                return;
        }
        // The lock is released by now, so a slow handler holds up neither seen() nor other
        // requests, and handlers may run at the same time.
        Answer answer = handler(record);
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers)
            response.set_header(name, value);
        response.set_content(answer.body, answer.contentType);
    }
};

LoopbackServer::LoopbackServer(Handler handler, Tls tls)
    : state_(std::make_unique<State>())
{
    state_->handler = std::move(handler);
    if (tls != Tls::none) {
        state_->identity = std::make_unique<SelfSigned>(tls == Tls::expired);
        state_->server = std::make_unique<httplib::SSLServer>(state_->identity->certificate, state_->identity->key);
        state_->secure = true;
    } else {
        state_->server = std::make_unique<httplib::Server>();
    }
    auto& server = *state_->server;
    // The routes capture the heap-allocated State, whose address stays the same for as long as
    // `state_` owns it.
    State* state = state_.get();
    auto each = [state](const httplib::Request& request, httplib::Response& response) {
        state->answer(request, response);
    };
    server.Get(".*", each).Post(".*", each).Put(".*", each).Delete(".*", each);
    // Binding here, before the thread starts, makes the port known to the constructor and lets a
    // failure be thrown to the caller.
    state_->port = server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0)
        throw std::runtime_error("cannot bind a test server on 127.0.0.1");
    // listen_after_bind() blocks until the server stops, hence a thread of its own.
    state_->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() does nothing to a server that is not running yet.
    while (!server.is_running())
        std::this_thread::yield();
}

// The order matters: `ending` is set and the waiters are woken before stop() and join(). A request
// still held by stall() would otherwise keep its server thread waiting, and the join would never
// finish.
LoopbackServer::~LoopbackServer()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->ending = true;
    }
    state_->released.notify_all();
    state_->server->stop();
    state_->thread.join();
}

int LoopbackServer::port() const { return state_->port; }

std::string LoopbackServer::url() const
{
    return std::string(state_->secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(state_->port);
}

std::vector<SeenRequest> LoopbackServer::seen() const
{
    std::lock_guard lock(state_->mutex);
    return state_->seen;
}

std::string LoopbackServer::certificatePem() const
{
    // A server without TLS has no identity and gives an empty string.
    if (!state_->identity)
        return {};
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, state_->identity->certificate);
    char* data = nullptr;
    long length = BIO_get_mem_data(memory, &data);
    // `data` points into the BIO's own buffer, so the text is copied out before BIO_free.
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(memory);
    return pem;
}

// Holds requests that reach the wait in answer() from now on; one already past it finishes
// normally.
void LoopbackServer::stall()
{
    std::lock_guard lock(state_->mutex);
    state_->stalled = true;
}

void LoopbackServer::release()
{
    {
        std::lock_guard lock(state_->mutex);
        state_->stalled = false;
    }
    state_->released.notify_all();
}

// sin_port stays 0, so bind() lets the kernel pick a free port and getsockname() reads it back.
// The socket never listens and is closed before returning, so connections to that port are refused
// until something else takes it.
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot find a free port on 127.0.0.1");
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace velmot::test
