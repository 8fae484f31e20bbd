#pragma once

// The selected material's properties: its name (renamed with Return or the button; a name that
// cannot be taken is explained under the field), its colour and roughness (edited for project
// materials only), and where it comes from.

#include <QFrame>
#include <QPixmap>
#include <QString>
#include <QVector>

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace ml::view
{
class CFittedLabel;
struct CMaterialEntry;

class CPropertiesPanel final : public QFrame
{
    Q_OBJECT

public:
    explicit CPropertiesPanel(QWidget* pParent = nullptr);

    // pEntry null: nothing selected.
    void ShowMaterial(const CMaterialEntry* pEntry, const QString& strLibraryTitle, bool bEditable);
    // Several of one library: the values they share, "mixed" where they differ; edits only for one.
    void ShowMaterials(const QVector<const CMaterialEntry*>& vecEntries, const QString& strLibraryTitle,
                       bool bEditable);
    // A sentence under the name field (empty: none), and whether it is an error.
    void SetNameHint(const QString& strText, bool bError);
    // Puts the name into the field even while it has the focus (the granted name of a rename).
    void SetNameText(const QString& strName);
    QString NameText() const;
    void FocusName();
    // Escape in a field being edited: puts the material's value back. False when no field of the
    // panel has an edit in progress.
    bool CancelEdit();

    QLineEdit* NameEdit() const { return m_pNameEdit; }
    QPushButton* RenameButton() const { return m_pRenameButton; }
    QSlider* RoughnessSlider() const { return m_pRoughnessSlider; }
    QDoubleSpinBox* RoughnessField() const { return m_pRoughnessField; }
    CFittedLabel* NameHint() const { return m_pNameHint; }
    // The selected material's large picture; a null pixmap hides it.
    void SetPreview(const QPixmap& pixmap);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

signals:
    void renameRequested(const QString& strName);
    void colorRequested();
    void roughnessEdited(double dRoughness);

private:
    void SetRoughnessShown(double dRoughness);
    void FitPreview();

    CFittedLabel* m_pTitle = nullptr;
    QLabel* m_pPreview = nullptr;
    QPixmap m_pixmapPreview; // as rendered; shown scaled to the room the panel leaves it
    QLineEdit* m_pNameEdit = nullptr;
    QPushButton* m_pRenameButton = nullptr;
    CFittedLabel* m_pNameHint = nullptr;
    QPushButton* m_pColorButton = nullptr;
    CFittedLabel* m_pRoughnessLabel = nullptr;
    QSlider* m_pRoughnessSlider = nullptr;
    QDoubleSpinBox* m_pRoughnessField = nullptr;
    CFittedLabel* m_pDetails = nullptr;
    bool m_bUpdating = false; // set while the panel itself moves the roughness controls
    QString m_strShownName;   // the material's values, what an edit cancelled goes back to
    double m_dShownRoughness = 0.0;
};
} // namespace ml::view
