// The mounted durable-state model for one test, skipped with the reason where FUSE
// cannot be mounted here.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/durable_fs/durable_fs.hpp"
#include "support/temp_dir.hpp"

namespace quarn::testing {

class PowerLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_model = DurableFs::mount(m_work.path(), why);
        if (!m_model) GTEST_SKIP() << "power-loss model not available: " << why;
    }
    void TearDown() override { m_model.reset(); }

    DurableFs& model() { return *m_model; }
    const fs::path& mount() const { return m_model->root(); }
    // A fresh folder outside the mount for materialised states.
    fs::path scratch(const std::string& name) {
        const fs::path path = m_work / ("scratch-" + name + "-" + std::to_string(++m_scratch));
        fs::create_directories(path);
        return path;
    }

private:
    TempDir m_work{fast_temp_base()};
    std::unique_ptr<DurableFs> m_model;
    int m_scratch = 0;
};

}  // namespace quarn::testing
