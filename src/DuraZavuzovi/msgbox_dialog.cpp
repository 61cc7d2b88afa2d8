#include "DuraZavuzovi/msgbox_dialog.h"

#include "ui_Ui_MsgBoxDialog.h"

#include <QDesktopServices>
#include <QPixmap>
#include <QScreen>

#include <algorithm>

namespace DuraZavuzovi {

struct MsgBoxForm : Ui_MsgBoxDialog {
    QString linkTobrowser_;
    bool main_pressed_ = false;
};

namespace {
QString padded(const QString& caption) { return QStringLiteral("  ") + caption + QStringLiteral("  "); }

// The start of a span of length `size` moved as little as it takes to lie
// within [low, high]; at `low` when it is longer than that.
int kept_within(int start, int size, int low, int high) { return std::max(low, std::min(start, high - size + 1)); }
}  // namespace

MsgBoxDialog::MsgBoxDialog(QWidget* parent, const QString& TitleText, const QString& InfoText,
                           const QString& BtnText, const QString& linkTobrowser, const QString& optional_text,
                           const QString& optional_link, const QString& BtnText2,
                           std::function<void()> onBtnClick2_)
    : QDialog(parent), ui(std::make_unique<MsgBoxForm>())
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);

    if (!BtnText2.isEmpty()) {
        ui->btnText_2->setText(padded(BtnText2));
        connect(ui->btnText_2, &QPushButton::clicked, this, &MsgBoxDialog::custom_function);
        onBtnClick2 = std::move(onBtnClick2_);
    } else {
        ui->btnText_2->hide();
    }

    ui->label->setPixmap(QPixmap(QStringLiteral(":/Icons/closeIcon_.png")));
    ui->btnText->setText(padded(BtnText));
    ui->infoText->setPlainText(InfoText);
    // Titles can carry outside text (a broker's reason); never render markup.
    ui->titleText->setTextFormat(Qt::PlainText);
    ui->titleText->setText(TitleText);

    connect(ui->btnText, &QPushButton::clicked, this, &MsgBoxDialog::onBtnClick);
    connect(ui->closeBtn, &QToolButton::clicked, this, &MsgBoxDialog::onCloseBtn);
    ui->linkTobrowser_ = linkTobrowser;

    ui->optionalText->setOpenExternalLinks(true);
    // The link line is built from escaped, quoted parts and only for a web
    // address, so neither the address nor its caption can inject markup and
    // the label never opens anything but http(s).
    if (!optional_link.isEmpty() && !optional_text.isEmpty()) {
        if (const auto url = web_link(optional_link)) {
            ui->optionalText->setStyleSheet(QStringLiteral("color: inherit;"));
            ui->optionalText->setTextFormat(Qt::RichText);
            ui->optionalText->setText(QStringLiteral("<a href=\"%1\" style=\"color: red\">%2</a>")
                                          .arg(url->toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                               optional_text.toHtmlEscaped()));
        }
    }

    place_over_parent();
    exec();
}

MsgBoxDialog::~MsgBoxDialog() = default;

QString MsgBoxDialog::link() const { return ui->linkTobrowser_; }

bool MsgBoxDialog::main_button_pressed() const { return ui->main_pressed_; }

void MsgBoxDialog::place_over_parent()
{
    QWidget* const owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (!owner)
        return;  // no window to speak for: the dialog's own placement
    QRect box(QPoint(), size());
    box.moveCenter(owner->frameGeometry().center());
    if (const QScreen* screen = owner->screen()) {
        const QRect room = screen->availableGeometry();
        box.moveTo(kept_within(box.left(), box.width(), room.left(), room.right()),
                   kept_within(box.top(), box.height(), room.top(), room.bottom()));
    }
    move(box.topLeft());
}

std::optional<QUrl> MsgBoxDialog::web_link(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed != text || trimmed.isEmpty())
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return std::nullopt;
    return url;
}

bool MsgBoxDialog::open_web_link(const QString& text)
{
    const auto url = web_link(text);
    return url && QDesktopServices::openUrl(*url);
}

void MsgBoxDialog::onBtnClick()
{
    // Only a real web address goes to the browser; any other text only closes.
    ui->main_pressed_ = true;
    open_web_link(ui->linkTobrowser_);
    close();
}

void MsgBoxDialog::custom_function()
{
    if (onBtnClick2)
        onBtnClick2();
    close();
}

void MsgBoxDialog::onCloseBtn() { close(); }

}  // namespace DuraZavuzovi
