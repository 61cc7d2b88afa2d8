#pragma once
// The legacy dashboard form: an earlier layout of the trading dashboard (a
// start page with the broker choice, a dashboard page with login, signal
// source, trade table and money management) built onto a dialog it is given.
// Nothing in the program builds it; the main window module only names the
// class (as FOLLOWER_UI). What the module contributes at run time is its
// initialisation, the process-wide high-DPI set-up.
//
// The form shrinks its layout by three ratios: every non-zero dimension of a
// minimum size, every font point size and both size hints of every spacer
// are the integer part of the written number times the ratio of its kind.
// setupUi reads the ratios each time it runs.

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTableWidget;
class QTableWidgetItem;
class QVBoxLayout;
class QWidget;

namespace FOLLOWER_UI_ok {

// Scaling ratios; GUI thread only. Minimum sizes, point sizes, spacer hints.
inline double min_size_ratio = 0.95;
inline double min_font_ratio = 0.9;
inline int min_spacer_ratio = 0;

// The module's initialisation, once per process and before the application
// object exists: switches on AA_EnableHighDpiScaling, AA_UseHighDpiPixmaps
// and AA_Use96Dpi, then sets QT_FONT_DPI to "2" (the start-up replaces it
// with "100" before the application object is made). Later calls do nothing.
void initialise();

// The form class. A new instance holds nothing; setupUi fills every member.
// The form does not own the widgets: they belong to the dialog.
class Ui_Dialog {
public:
    // Builds the whole form on Dialog, which must have no layout yet, and
    // runs the text pass. Connects no signal of its own beyond
    // QMetaObject::connectSlotsByName(Dialog).
    void setupUi(QWidget* Dialog);
    // Sets every text of the form (through QCoreApplication::translate,
    // context "Dialog"); the window title carries the program's version.
    void retranslateUi(QWidget* Dialog);

    // Frame.
    QVBoxLayout* verticalLayout_15 = nullptr;
    QStackedWidget* stackedWidget = nullptr;

    // Start page, upper part.
    QWidget* page_3 = nullptr;
    QVBoxLayout* verticalLayout_61 = nullptr;
    QHBoxLayout* horizontalLayout_51 = nullptr;
    QVBoxLayout* verticalLayout_59 = nullptr;
    QVBoxLayout* verticalLayout_60 = nullptr;
    QLabel* label_77 = nullptr;
    QLabel* label_78 = nullptr;
    QFrame* frame_2 = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QFrame* frame_3 = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QLabel* label_79 = nullptr;
    QFrame* frame_6 = nullptr;
    QVBoxLayout* verticalLayout_4 = nullptr;
    QComboBox* BrokerComboBox = nullptr;
    QFrame* frame_5 = nullptr;
    QVBoxLayout* verticalLayout_3 = nullptr;

    // Start page, lower part.
    QPushButton* pushButton_7 = nullptr;
    QFrame* frame_4 = nullptr;
    QVBoxLayout* verticalLayout_2 = nullptr;
    QLabel* label = nullptr;
    QLabel* label_80 = nullptr;

    // Dashboard top bar.
    QWidget* page_4 = nullptr;
    QVBoxLayout* verticalLayout_58 = nullptr;
    QFrame* frame = nullptr;
    QHBoxLayout* horizontalLayout_25 = nullptr;
    QFrame* frame_51 = nullptr;
    QHBoxLayout* horizontalLayout_29 = nullptr;
    QLabel* label_27 = nullptr;
    QFrame* line_2 = nullptr;
    QLabel* label_32 = nullptr;
    QFrame* frame_52 = nullptr;
    QVBoxLayout* verticalLayout_32 = nullptr;
    QComboBox* account_comboBox = nullptr;
    QLabel* label_online_check = nullptr;
    QFrame* frame_53 = nullptr;
    QHBoxLayout* horizontalLayout_30 = nullptr;
    QLabel* label_33 = nullptr;
    QLabel* balance = nullptr;

    // Login header and option kind.
    QHBoxLayout* horizontalLayout_15 = nullptr;
    QVBoxLayout* verticalLayout_13 = nullptr;
    QVBoxLayout* verticalLayout_7 = nullptr;
    QHBoxLayout* horizontalLayout_9 = nullptr;
    QLabel* label_44 = nullptr;
    QLabel* label_45 = nullptr;
    QVBoxLayout* verticalLayout_34 = nullptr;
    QFrame* frame_55 = nullptr;
    QGridLayout* gridLayout_8 = nullptr;
    QFrame* frame_56 = nullptr;
    QVBoxLayout* verticalLayout_35 = nullptr;
    QFrame* frame_57 = nullptr;
    QVBoxLayout* verticalLayout_36 = nullptr;
    QFrame* frame_58 = nullptr;
    QHBoxLayout* horizontalLayout_35 = nullptr;
    QLabel* label_46 = nullptr;
    QLabel* label_47 = nullptr;
    QLabel* label_48 = nullptr;
    QFrame* frame_7 = nullptr;
    QVBoxLayout* verticalLayout_5 = nullptr;
    QComboBox* option_comboBox = nullptr;

    // Signal source and broker login.
    QFrame* frame_59 = nullptr;
    QVBoxLayout* verticalLayout_37 = nullptr;
    QFrame* frame_60 = nullptr;
    QVBoxLayout* verticalLayout_38 = nullptr;
    QFrame* frame_61 = nullptr;
    QHBoxLayout* horizontalLayout_3 = nullptr;
    QRadioButton* radioButton_2 = nullptr;
    QFrame* frame_62 = nullptr;
    QVBoxLayout* verticalLayout_40 = nullptr;
    QPushButton* pushButton_3 = nullptr;
    QLineEdit* lineEdit_MQTT_key = nullptr;
    QFrame* frame_63 = nullptr;
    QVBoxLayout* verticalLayout_41 = nullptr;
    QFrame* frame_64 = nullptr;
    QHBoxLayout* horizontalLayout_2 = nullptr;
    QRadioButton* radioButton = nullptr;
    QFrame* frame_8 = nullptr;
    QVBoxLayout* verticalLayout_6 = nullptr;
    QPushButton* pushButton = nullptr;
    QPushButton* pushButton_2 = nullptr;
    QFrame* frame_65 = nullptr;
    QHBoxLayout* horizontalLayout_36 = nullptr;
    QFrame* frame_66 = nullptr;
    QVBoxLayout* verticalLayout_43 = nullptr;
    QFrame* frame_67 = nullptr;
    QVBoxLayout* verticalLayout_44 = nullptr;
    QLineEdit* lineEdit_email = nullptr;
    QFrame* frame_68 = nullptr;
    QVBoxLayout* verticalLayout_45 = nullptr;
    QLineEdit* lineEdit_password = nullptr;
    QPushButton* pushButton_4 = nullptr;

    // Incoming signals and trade table.
    QVBoxLayout* verticalLayout_46 = nullptr;
    QHBoxLayout* horizontalLayout_37 = nullptr;
    QFrame* frame_69 = nullptr;
    QVBoxLayout* verticalLayout_47 = nullptr;
    QFrame* frame_70 = nullptr;
    QHBoxLayout* horizontalLayout_10 = nullptr;
    QLabel* label_49 = nullptr;
    QLabel* label_50 = nullptr;
    QFrame* frame_71 = nullptr;
    QVBoxLayout* verticalLayout_48 = nullptr;
    QLabel* label_51 = nullptr;
    QFrame* frame_72 = nullptr;
    QGridLayout* gridLayout_9 = nullptr;
    QPushButton* start_b = nullptr;
    QTableWidget* tableWidget = nullptr;  // no object name
    QTableWidgetItem* column_1 = nullptr;
    QTableWidgetItem* column_2 = nullptr;
    QTableWidgetItem* column_3 = nullptr;
    QTableWidgetItem* column_4 = nullptr;
    QTableWidgetItem* column_5 = nullptr;

    // Money management and martingale.
    QVBoxLayout* verticalLayout_49 = nullptr;
    QFrame* frame_73 = nullptr;
    QVBoxLayout* verticalLayout_50 = nullptr;
    QLabel* label_52 = nullptr;
    QFrame* frame_74 = nullptr;
    QGridLayout* gridLayout_10 = nullptr;
    QFrame* frame_75 = nullptr;
    QGridLayout* gridLayout_11 = nullptr;
    QFrame* frame_76 = nullptr;
    QVBoxLayout* verticalLayout_51 = nullptr;
    QFrame* frame_77 = nullptr;
    QHBoxLayout* horizontalLayout_38 = nullptr;
    QLabel* label_53 = nullptr;
    QLabel* label_54 = nullptr;
    QFrame* frame_78 = nullptr;
    QHBoxLayout* horizontalLayout_39 = nullptr;
    QLineEdit* multiplayer = nullptr;
    QLabel* label_55 = nullptr;
    QFrame* frame_79 = nullptr;
    QHBoxLayout* horizontalLayout_40 = nullptr;
    QLineEdit* step = nullptr;
    QLabel* label_56 = nullptr;

    // Stake, trade time and profit filter.
    QFrame* frame_80 = nullptr;
    QVBoxLayout* verticalLayout_52 = nullptr;
    QFrame* frame_81 = nullptr;
    QHBoxLayout* horizontalLayout_41 = nullptr;
    QLabel* label_57 = nullptr;
    QLabel* label_58 = nullptr;
    QFrame* frame_82 = nullptr;
    QGridLayout* gridLayout_12 = nullptr;
    QFrame* frame_83 = nullptr;
    QHBoxLayout* horizontalLayout_42 = nullptr;
    QLabel* label_59 = nullptr;
    QLineEdit* amount = nullptr;
    QPushButton* amountmines = nullptr;
    QPushButton* amountplus = nullptr;
    QFrame* frame_84 = nullptr;
    QVBoxLayout* verticalLayout_53 = nullptr;
    QFrame* frame_85 = nullptr;
    QHBoxLayout* horizontalLayout_43 = nullptr;
    QLabel* label_60 = nullptr;
    QLabel* label_61 = nullptr;
    QFrame* frame_86 = nullptr;
    QGridLayout* gridLayout_13 = nullptr;
    QFrame* frame_87 = nullptr;
    QGridLayout* gridLayout_14 = nullptr;
    QFrame* frame_88 = nullptr;
    QHBoxLayout* horizontalLayout_44 = nullptr;
    QLineEdit* trade_minute = nullptr;
    QLabel* label_62 = nullptr;
    QPushButton* timemines = nullptr;
    QPushButton* timeplus = nullptr;
    QVBoxLayout* verticalLayout_54 = nullptr;
    QFrame* frame_89 = nullptr;
    QVBoxLayout* verticalLayout_55 = nullptr;
    QCheckBox* checkBox_PROFIT_FILTER_new = nullptr;
    QFrame* frame_110_new = nullptr;
    QHBoxLayout* horizontalLayout_62 = nullptr;
    QLabel* label_97_new = nullptr;
    QLineEdit* profit_filter_new = nullptr;
    QLabel* label_98_new = nullptr;

    // Target profit and loss.
    QFrame* frame_90 = nullptr;
    QVBoxLayout* verticalLayout_8 = nullptr;
    QCheckBox* checkBox = nullptr;
    QFrame* frame_91 = nullptr;
    QHBoxLayout* horizontalLayout_12 = nullptr;
    QFrame* frame_92 = nullptr;
    QHBoxLayout* horizontalLayout_45 = nullptr;
    QLabel* label_65 = nullptr;
    QLineEdit* tp = nullptr;
    QLabel* label_66 = nullptr;
    QFrame* frame_93 = nullptr;
    QHBoxLayout* horizontalLayout_46 = nullptr;
    QLabel* label_67 = nullptr;
    QLineEdit* sl = nullptr;
    QLabel* label_68 = nullptr;

    // Closing steps.
    QFrame* frame_555 = nullptr;  // no object name
};

}  // namespace FOLLOWER_UI_ok
