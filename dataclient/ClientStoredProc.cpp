// TClientStoredProc: "ExecProc" and "StoredProcOpen".
#include "dataclient/CallFrame.h"
#include "dataclient/webdb.h"
#include "platform/xml/Base64.h"

using namespace dataclient;

TClientStoredProc::TClientStoredProc(vcl::TComponent* owner) : vcl::TCustomADODataSet(owner) {}

// Shared by ExecProc and Open. The procedure's name and parameters go on the request element
// itself, without the "datatable" child that statements use.
void TClientStoredProc::buildRequest(TRemoteCall& call)
{
    vcl::TXMLNode request = call.Request();
    request.SetAttribute("storedproc", ProcedureName);
    request.SetAttribute("enablebcd", BoolText(EnableBCD));
    AppendParameters(request, Parameters());
}

void TClientStoredProc::ExecProc()
{
    if (!connection_) throw vcl::Exception(SMissingConnection);
    TRemoteCall call(*connection_, RemoteMethod("ExecProc"), CommandTimeout);
    buildRequest(call);
    const std::vector<vcl::TXMLNode> answers = AnswersOf(call.Send());
    // By position alone; a Null output travels without its "value".
    for (int i = 0; i < Parameters().Count(); ++i) {
        // The third parameter takes the third answer, whatever its name or direction, so input
        // parameters are overwritten too.
        const std::optional<std::string> value = AnswerAt(answers, static_cast<size_t>(i)).Attribute("value");
        Parameters()[i].SetValue(value ? vcl::Variant(*value) : vcl::Variant::Null());
    }
}

void TClientStoredProc::Open()
{
    if (!connection_) throw vcl::Exception(SMissingConnection);
    TRemoteCall call(*connection_, RemoteMethod("StoredProcOpen"), CommandTimeout);
    buildRequest(call);
    const vcl::TXMLNode root = call.Send();

    TTempFile file;
    // Decoded before the dataset is touched, so content that cannot be decoded leaves the old rows
    // and parameters in place.
    file.Write(vcl::DecodeString(root.ChildNodes().First().NodeValue()));
    // Copied before the load, which does not preserve the parameters.
    std::vector<TClientParam> kept;
    for (int i = 0; i < Parameters().Count(); ++i) {
        const vcl::TParameter& p = Parameters()[i];
        kept.push_back(TClientParam{p.Name, p.DataType, p.Direction, p.Size, p.Value()});
    }
    vcl::TCustomADODataSet::LoadFromFile(file.Name());
    file.Delete();
    // There is no statement to parse the parameters from, so the list is emptied and rebuilt
    // whole. The original order must be kept, because ExecProc matches answers by position.
    Parameters().Clear();
    for (const TClientParam& p : kept) {
        vcl::TParameter* parameter = Parameters().AddParameter();
        parameter->Name = p.Name;
        parameter->DataType = p.DataType;
        parameter->Direction = p.Direction;
        parameter->Size = p.Size;
        parameter->SetValue(p.Value);
    }
}
