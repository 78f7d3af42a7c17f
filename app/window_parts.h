#pragma once
// What the window's console and front end reach of the window: the form's widgets, the
// core's controls, the paint gate and the two ports. The window owns them all and outlives
// its parts.
class QMainWindow;
namespace Ui {
class TFMain;
}

namespace pellox {

class DisplayPanel;
class PaintGate;
class SerialPort;

struct WindowParts {
  QMainWindow& window;
  Ui::TFMain& form;
  DisplayPanel& panel;
  PaintGate& paint_gate;
  SerialPort& scanner;  // 128000 baud
  SerialPort& board;    // 115200 baud
};

}  // namespace pellox
