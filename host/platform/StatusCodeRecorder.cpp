#include "host/platform/StatusCodeRecorder.h"

#include "host/platform/HostPlatform.h"

namespace host {

namespace {

EFI_STATUS EFIAPI SmmReportStatusCode(const EFI_SMM_STATUS_CODE_PROTOCOL* This, EFI_STATUS_CODE_TYPE Type,
                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID*,
                                      EFI_STATUS_CODE_DATA*)
{
    if (This == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    ProtocolBinding<EFI_SMM_STATUS_CODE_PROTOCOL, StatusCodeRecorder>::From(This).Record(
        {StatusCodeSource::Smm, Type, Value, Instance});
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RuntimeReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                          const EFI_GUID*, EFI_STATUS_CODE_DATA*)
{
    HostPlatform::Current().StatusCodes().Record({StatusCodeSource::Runtime, Type, Value, Instance});
    return EFI_SUCCESS;
}

} // namespace

StatusCodeRecorder::StatusCodeRecorder() : smm_{{SmmReportStatusCode}, this}, runtime_{RuntimeReportStatusCode} {}

} // namespace host
