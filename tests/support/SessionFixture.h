// The base of the fixtures that run one driver instance over a StoreSession:
// the session and the accessors every suite reaches the instance through.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "host/store/StoreSession.h"
#include "varstore/VarStoreModule.h"

namespace testsupport {

class SessionFixture : public ::testing::Test {
protected:
    host::StoreSession& Session() { return *session_; }
    VarStoreModule& Module() { return session_->Module(); }
    NvramStore* Main() { return session_->Main(); }
    NvramStore* Volatile() { return session_->Volatile(); }
    PhaseFlags& Phase() { return Module().Startup.Phase; }

    std::unique_ptr<host::StoreSession> session_;
};

} // namespace testsupport
