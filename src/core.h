#pragma once
// Process start-up: Qt attributes, the application object, the font, the main
// window, the browser-driver lookup and the event loop.
namespace core {

int main(int argc, char** argv);

}  // namespace core
