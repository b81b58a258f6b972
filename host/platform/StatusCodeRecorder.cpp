/*
 * Turns the two C-style report calls into StatusCodeReport entries on a recorder. The SMM entry
 * finds it through the binding around This, the runtime entry through the current platform, and
 * both copy the payload, so a report does not depend on the caller's buffer afterwards.
 */
#include "host/platform/StatusCodeRecorder.h"

#include "host/platform/HostPlatform.h"

namespace host {

namespace {

std::vector<UINT8> Payload(const EFI_STATUS_CODE_DATA* Data)
{
    if (Data == nullptr) {
        return {};
    }
    // The header gives its own length: with HeaderSize 20 and Size 4, bytes 20 to 23 are copied.
    const auto* bytes = reinterpret_cast<const UINT8*>(Data) + Data->HeaderSize;
    return std::vector<UINT8>(bytes, bytes + Data->Size);
}

EFI_STATUS EFIAPI SmmReportStatusCode(const EFI_SMM_STATUS_CODE_PROTOCOL* This, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID*,
                                      EFI_STATUS_CODE_DATA* Data)
{
    if (This == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    ProtocolBinding<EFI_SMM_STATUS_CODE_PROTOCOL, StatusCodeRecorder>::From(This).Record(
        {StatusCodeSource::Smm, Type, Value, Instance, Payload(Data)});
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RuntimeReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          const EFI_GUID*, EFI_STATUS_CODE_DATA* Data)
{
    HostPlatform::Current().StatusCodes().Record({StatusCodeSource::Runtime, Type, Value, Instance, Payload(Data)});
    return EFI_SUCCESS;
}

} // namespace

// smm_ is bound to this object's address, so the recorder must stay where it was built.
StatusCodeRecorder::StatusCodeRecorder() : smm_{{SmmReportStatusCode}, this}, runtime_{RuntimeReportStatusCode} {}

} // namespace host
