#pragma once
// Data sets hold rows in memory under fields declared in advance; fields read the current row.
#include <functional>
#include <string>
#include <vector>

#include "host/runtime/Component.h"
#include "host/runtime/DataPacket.h"
#include "host/runtime/Types.h"

namespace host {

class TDataSet;
class TDataSource;
class TField;

using TFieldGetTextEvent = std::function<void(TField* Sender, std::string& Text, bool DisplayText)>;

class TField : public TComponent {
    HOST_CLASS(TField)
  public:
    explicit TField(TComponent* owner);
    ~TField() override;

    // The data set whose rows the field reads; the form reader attaches a field written inside a
    // data set's description through SetParentComponent.
    TDataSet* DataSet() const { return dataSet_; }
    void SetDataSet(TDataSet* dataSet);
    void SetParentComponent(TComponent* parent) override;

    const std::string& FieldName() const { return fieldName_; }
    void SetFieldName(const std::string& name) { fieldName_ = name; }
    virtual TFieldType DataType() const = 0;
    // Characters for a text field; 0 for the other kinds.
    int Size() const { return size_; }
    void SetSize(int size) { size_ = size; }
    // The caption lists show; the field name when none was given.
    std::string DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const std::string& label) { displayLabel_ = label; }
    int DisplayWidth() const { return displayWidth_ > 0 ? displayWidth_ : size_; }
    void SetDisplayWidth(int width) { displayWidth_ = width; }
    bool Visible() const { return visible_; }
    void SetVisible(bool v) { visible_ = v; }
    bool Required() const { return required_; }
    void SetRequired(bool v) { required_ = v; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }
    const std::string& Origin() const { return origin_; }
    void SetOrigin(const std::string& origin) { origin_ = origin; }

    // The current row's value; null when the data set is closed, empty or not attached.
    const TVariant& Value() const;
    bool IsNull() const;
    // The empty text for null (and so for an empty or closed data set).
    std::string AsString() const;
    // EConvertError "'x' não é um número inteiro válido." when the text is not a whole number.
    int AsInteger() const;
    // 0 for null; EConvertError for a text that is not a date.
    TDateTime AsDateTime() const;

    // The texts to show and to edit: OnGetText's answer when it is bound (it starts from the
    // empty text, as handlers write the whole text), else the value's own text.
    std::string Text() const { return GetText(false); }
    std::string DisplayText() const { return GetText(true); }
    const TFieldGetTextEvent& OnGetText() const { return onGetText_; }
    void SetOnGetText(TFieldGetTextEvent e) { onGetText_ = std::move(e); }

  protected:
    // The value's text when no OnGetText is bound.
    virtual std::string DefaultText(bool displayText) const;

  private:
    friend class TDataSet;
    std::string GetText(bool displayText) const;

    TDataSet* dataSet_ = nullptr;
    std::string fieldName_, displayLabel_, origin_;
    int size_ = 0, displayWidth_ = 0;
    bool visible_ = true, required_ = false, readOnly_ = false;
    TFieldGetTextEvent onGetText_;
};

class TStringField : public TField {
    HOST_CLASS(TStringField)
  public:
    explicit TStringField(TComponent* owner);
    TFieldType DataType() const override { return TFieldType::ftString; }
    bool FixedChar() const { return fixedChar_; }
    void SetFixedChar(bool v) { fixedChar_ = v; }

  private:
    bool fixedChar_ = false;
};

// Displays as dd/mm/yyyy, plus hh:nn:ss when the value has a time of day.
class TDateTimeField : public TField {
    HOST_CLASS(TDateTimeField)
  public:
    explicit TDateTimeField(TComponent* owner) : TField(owner) {}
    TFieldType DataType() const override { return TFieldType::ftDateTime; }
};

// The rows of a data set live in memory, one value per declared field, in declared order.
class TDataSet : public TComponent {
    HOST_CLASS(TDataSet)
  public:
    explicit TDataSet(TComponent* owner) : TComponent(owner) {}
    ~TDataSet() override;

    const std::vector<TField*>& Fields() const { return fields_; }
    // Names compare without regard to case.
    TField* FindField(const std::string& name) const;
    // As FindField, but a missing field is an EDatabaseError naming it and the data set.
    TField* FieldByName(const std::string& name) const;

    bool Active() const { return active_; }
    // True when closed or without rows.
    bool IsEmpty() const { return rows_.empty(); }
    int RecordCount() const { return static_cast<int>(rows_.size()); }
    // 1-based; 0 when there is no row.
    int RecNo() const { return current_ + 1; }
    // Stands on row n (1..RecordCount()); any other n is an EDatabaseError and moves nothing.
    void SetRecNo(int n);
    void First();
    void Next();
    void Prior();
    bool Bof() const { return rows_.empty() || current_ == 0; }
    bool Eof() const { return rows_.empty() || current_ + 1 == RecordCount(); }

    virtual void Close();

  protected:
    // A field's name shows the current row's value as text.
    bool GetUnlistedPropertyText(const std::string& prop, std::string& out) const override;

    using Row = std::vector<TVariant>;  // one value per entry of Fields()
    // Replaces the whole content at once and stands on the first row.
    void SetContent(std::vector<Row> rows);
    // The name the data set is known by in messages.
    std::string DisplayName() const;

  private:
    friend class TField;
    friend class TDataSource;
    void AddField(TField* f);
    void RemoveField(TField* f);
    const TVariant& CurrentValue(const TField* f) const;

    std::vector<TField*> fields_;
    std::vector<Row> rows_;
    std::vector<TDataSource*> sources_;
    int current_ = -1;
    bool active_ = false;
};

}  // namespace host
