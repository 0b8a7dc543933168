#include <QString>
#include <iostream>

#include "app/query_tool/query_tool.h"
#include "app/settings/secrets.h"

int main(int argc, char** argv) {
    app::ProtectSecrets();
    std::shared_ptr<const platform::TSecret> password = app::HidePasswordArguments(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    return app::RunQueryTool(
        args, std::cout, std::cerr, [](const char* name) { return qEnvironmentVariable(name); },
        std::move(password));
}
