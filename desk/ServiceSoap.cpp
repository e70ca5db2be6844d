/*
 * Turns a method call on ServiceSoap into an HTTP POST and the XML answer back into a text or a
 * number. GetServiceSoap settles the endpoint and gives a proxy, and the proxy names the operation
 * and its parameters. TSoapClient::Call then builds the envelope, has postBlocking send it and
 * picks the result out of the answer. Failures come out as exceptions; between calls only the
 * address and the namespace are kept.
 */
#include "desk/ServiceSoap.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <thread>

#include "desk/WebSettings.h"
#include "platform/xml/XMLDoc.h"

namespace desk {

namespace {

constexpr const char* kSoapEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";

// Status and Error can both be set: an HTTP 500 gives a status, an error text and possibly a body,
// and Call needs all three to tell a fault from a failed transport.
struct THttpAnswer {
    int Status = 0;          // 0: no HTTP answer
    std::string Error;       // the transport's error text; empty when none
    std::string Body;
};

// POSTs on a thread of its own and waits for it: the caller's event loop does not run. A
// std::thread (Qt adopts it for the event loop) so that the join orders the answer's writes
// before the caller's reads where ThreadSanitizer sees it; QThread::wait's does not show.
THttpAnswer postBlocking(const std::string& url, const std::string& action, const std::string& body, int timeoutMs)
{
    THttpAnswer answer;
    std::thread worker([&] {
        // Made inside the worker because Qt's network objects belong to the thread that creates
        // them; the event loop below serves this manager.
        QNetworkAccessManager manager;
        QNetworkRequest request(QUrl(QString::fromStdString(url)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/xml; charset=utf-8"));
        request.setRawHeader("SOAPAction", QByteArray::fromStdString('"' + action + '"'));
        request.setTransferTimeout(timeoutMs);
        // A redirect is not followed: a 302 comes back as the answer itself, and Call judges its
        // body.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QEventLoop loop;
        QNetworkReply* reply = manager.post(request, QByteArray::fromStdString(body));
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        answer.Status = status.isValid() ? status.toInt() : 0;
        if (reply->error() != QNetworkReply::NoError) answer.Error = reply->errorString().toStdString();
        answer.Body = reply->readAll().toStdString();
        delete reply;
    });
    worker.join();
    return answer;
}

// "soap:Body" and "Body" both give "Body", so the service is free to choose its prefix.
std::string localName(const vcl::TXMLNode& node)
{
    const std::string name = node.NodeName();
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Looks at direct children only; a null node means that none matched.
vcl::TXMLNode childNamed(const vcl::TXMLNode& parent, const std::string& name)
{
    for (vcl::TXMLNode child : parent.ChildNodes())
        if (child.NodeType() == vcl::TNodeType::ntElement && localName(child) == name) return child;
    return {};
}

vcl::TXMLNode firstElement(const vcl::TXMLNode& parent)
{
    for (vcl::TXMLNode child : parent.ChildNodes())
        if (child.NodeType() == vcl::TNodeType::ntElement) return child;
    return {};
}

class TServiceSoapProxy : public ServiceSoap {
public:
    explicit TServiceSoapProxy(TSoapClient client) : client_(std::move(client)) {}

    std::string QueryCodeFromNickName(const std::string& nickNames) override
    {
        return client_.Call("QueryCodeFromNickName", {{"nickNames", nickNames}});
    }

    int SendChatMessage(const std::string& nickNames, const std::string& message) override
    {
        const std::string result = client_.Call("SendChatMessage", {{"nickNames", nickNames}, {"message", message}});
        int value = 0;
        // An empty result is no number either, so it raises instead of passing for 0, which the
        // caller would read as success.
        if (!vcl::TryStrToInt(vcl::Trim(result), value))
            throw vcl::Exception("SendChatMessage: the service answered no number: " + result);
        return value;
    }

private:
    TSoapClient client_;
};

}  // namespace

std::string TSoapClient::Envelope(const std::string& operation,
                                  const std::vector<std::pair<std::string, std::string>>& parameters) const
{
    vcl::TXMLDocument doc;
    vcl::TXMLNode envelope = doc.AddChild("soap:Envelope");
    envelope.SetAttribute("xmlns:soap", kSoapEnvelopeNs);
    envelope.SetAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
    envelope.SetAttribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
    vcl::TXMLNode call = envelope.AddChild("soap:Body").AddChild(operation);
    // Set as the default namespace on the operation, so the parameter elements, which carry no
    // prefix, fall into it too.
    call.SetAttribute("xmlns", ns_);
    for (const auto& [name, value] : parameters) call.AddChild(name).SetText(value);
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + doc.XML();
}

std::string TSoapClient::Call(const std::string& operation,
                              const std::vector<std::pair<std::string, std::string>>& parameters) const
{
    const THttpAnswer answer = postBlocking(url_, ns_ + operation, Envelope(operation, parameters), TimeoutMs);
    if (answer.Status == 0) throw vcl::Exception(operation + ": " + answer.Error);
    vcl::TXMLDocument doc;
    vcl::TXMLNode body;
    try {
        doc.LoadFromXML(answer.Body);
        // The body stays null when the text does not parse, the root is no Envelope or it has no
        // Body; the one test below covers all three.
        if (localName(doc.DocumentElement()) == "Envelope") body = childNamed(doc.DocumentElement(), "Body");
    } catch (const vcl::EDOMParseError&) {
    }
    if (body.IsNull()) {
        if (!answer.Error.empty()) throw vcl::Exception(operation + ": " + answer.Error);
        throw vcl::Exception(operation + ": the answer is no SOAP envelope (HTTP " + std::to_string(answer.Status) + ")");
    }
    const vcl::TXMLNode content = firstElement(body);
    // Tested before the transport's error: SOAP 1.1 sends a fault with HTTP 500, so Error is set
    // as well and would hide the faultstring if it were looked at first.
    if (localName(content) == "Fault") throw ESoapFault(childNamed(content, "faultstring").Text());
    if (!answer.Error.empty()) throw vcl::Exception(operation + ": " + answer.Error);
    return childNamed(content, operation + "Result").Text();
}

_di_ServiceSoap GetServiceSoap(bool useWSDL, const std::string& address)
{
    std::string url = address;
    if (url.empty()) {
        const std::optional<std::string> builtIn = MessagingServiceAddress();
        if (!builtIn) throw vcl::Exception(RefusedAddressText(MessagingHostKey));
        url = *builtIn + (useWSDL ? "?wsdl" : "");
    }
    // "/Service.asmx?wsdl" becomes "/Service.asmx"; without a '?' find gives npos and the address
    // stays whole.
    if (useWSDL) url = url.substr(0, url.find('?'));
    return std::make_unique<TServiceSoapProxy>(TSoapClient(url, MessagingNamespace()));
}

}  // namespace desk
