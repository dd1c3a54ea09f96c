#include <gtest/gtest.h>

#include <string>

#include "shell/web_rendering.hpp"

namespace sorvel::shell {
namespace {

TEST(WebRendering, TellsSoftwareRenderersFromGpus) {
    struct Case {
        const char* renderer;
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"zink Vulkan 1.3(llvmpipe (LLVM 15.0.6, 256 bits) (MESA_LLVMPIPE))", true},
        {"D3D12 (Microsoft Basic Render Driver)", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl (Mesa Intel(R) Xe Graphics (TGL GT2))", false},
        {"SVGA3D; build: RELEASE;  LLVM;", false},
        {"D3D12 (NVIDIA GeForce GTX 1660)", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
}

TEST(WebRendering, DrawsWithoutCompositingOnlyOnSoftwareAndNeverAgainstTheUsersChoice) {
    const std::string software = "llvmpipe (LLVM 15.0.6, 256 bits)";
    const std::string gpu = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";
    EXPECT_FALSE(choose_web_rendering(software, std::nullopt).accelerated);
    EXPECT_NE(choose_web_rendering(software, std::nullopt).reason.find(software), std::string::npos);
    EXPECT_TRUE(choose_web_rendering(gpu, std::nullopt).accelerated);
    EXPECT_TRUE(choose_web_rendering(std::nullopt, std::nullopt).accelerated);
    const auto chosen = choose_web_rendering(software, std::string("WEBKIT_FORCE_COMPOSITING_MODE"));
    EXPECT_TRUE(chosen.accelerated);
    EXPECT_NE(chosen.reason.find("WEBKIT_FORCE_COMPOSITING_MODE"), std::string::npos);
}

}  // namespace
}  // namespace sorvel::shell
