// The client of the messaging web service: document-style SOAP 1.1 over HTTP, one POST per
// call with SOAPAction = the namespace URI + the operation's name, the envelope built and read
// with the platform's XML classes. A call blocks the calling thread until the answer is in
// (at most TimeoutMs); the request itself runs on a worker thread of its own, so nothing of
// the caller's event loop runs meanwhile.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/SysUtils.h"

namespace desk {

// A SOAP fault of the service: Message is its faultstring.
class ESoapFault : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

// One document-style SOAP endpoint.
class TSoapClient {
public:
    static constexpr int TimeoutMs = 30000;

    // url: the endpoint ("http://host:82/Service.asmx"); ns: the service's namespace URI.
    TSoapClient(std::string url, std::string ns) : url_(std::move(url)), ns_(std::move(ns)) {}

    // Calls operation with its parameters (texts, in order) and gives the text of its
    // "<operation>Result" element (empty when the answer has none). Raises ESoapFault for a
    // fault, vcl::Exception for every other failure (no connection, time-out, an HTTP error
    // without a fault, an answer that is no SOAP envelope).
    std::string Call(const std::string& operation, const std::vector<std::pair<std::string, std::string>>& parameters) const;

    const std::string& Url() const { return url_; }
    const std::string& Namespace() const { return ns_; }

    // The request body of a call (for the tests of the wire format).
    std::string Envelope(const std::string& operation, const std::vector<std::pair<std::string, std::string>>& parameters) const;

private:
    std::string url_;
    std::string ns_;
};

// The messaging web service's interface: the two operations the shell calls.
class ServiceSoap {
public:
    virtual ~ServiceSoap() = default;
    // The code of the user with that nickname.
    virtual std::string QueryCodeFromNickName(const std::string& nickNames) = 0;
    // Sends a chat message to the users named; 0 or less is success.
    virtual int SendChatMessage(const std::string& nickNames, const std::string& message) = 0;
};
using _di_ServiceSoap = std::unique_ptr<ServiceSoap>;

// The service at address; an empty address is the built-in endpoint (the messaging host of
// System.ini, port 82 unless it names one, "/Service.asmx"; "?wsdl" appended with useWSDL).
// With useWSDL the service is reached at the WSDL location's endpoint (the address without
// its query). Raises vcl::Exception with the refusal text when the configured port is
// refused. Never null.
_di_ServiceSoap GetServiceSoap(bool useWSDL, const std::string& address);

}  // namespace desk
