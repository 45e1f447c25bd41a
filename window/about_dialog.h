#pragma once

#include <QDialog>
#include <QString>
#include <optional>

class AboutDialog : public QDialog {
    Q_OBJECT

public:
    // `ffmpeg`: the FFmpeg program the window runs, if it found one.
    explicit AboutDialog(const std::optional<QString> &ffmpeg, QWidget *parent = nullptr);
};
