// D3DCompile over glslang's HLSL front end.

#include "ShaderCompiler/ShaderCompilerInternal.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/libspirv.hpp>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

namespace
{
struct FTarget
{
	EShLanguage Language;
	uint32_t Stage;
	uint32_t ShaderModel;
};

bool ParseTarget(const char* target, FTarget& out)
{
	if (target == nullptr)
		return false;
	struct FPrefix
	{
		const char* Text;
		EShLanguage Language;
		uint32_t Stage;
	};
	static const FPrefix prefixes[] = {
		{ "vs_", EShLangVertex, SS_Vertex },
		{ "ps_", EShLangFragment, SS_Pixel },
		{ "gs_", EShLangGeometry, SS_Geometry },
		{ "hs_", EShLangTessControl, SS_Hull },
		{ "ds_", EShLangTessEvaluation, SS_Domain },
		{ "cs_", EShLangCompute, SS_Compute },
	};
	static const struct
	{
		const char* Text;
		uint32_t Model;
	} models[] = { { "4_0", 0x40 }, { "5_0", 0x50 }, { "5_1", 0x51 }, { "6_0", 0x60 }, { "6_1", 0x61 } };

	for (const FPrefix& prefix : prefixes)
	{
		if (std::strncmp(target, prefix.Text, 3) != 0)
			continue;
		for (const auto& model : models)
		{
			if (std::strcmp(target + 3, model.Text) == 0)
			{
				out = { prefix.Language, prefix.Stage, model.Model };
				return true;
			}
		}
	}
	return false;
}

bool IsIdentifier(const char* text)
{
	if (text == nullptr || !(std::isalpha(uint8_t(*text)) || *text == '_'))
		return false;
	for (; *text; ++text)
		if (!(std::isalnum(uint8_t(*text)) || *text == '_'))
			return false;
	return true;
}

// One [[vk::image_format("...")]] attribute found in the source, with the name it applies to.
struct FImageFormatRequest
{
	std::string VariableName;
	std::string FormatName;
};

void SkipSpace(const std::string& s, size_t& i)
{
	while (i < s.size() && std::isspace(uint8_t(s[i])))
		++i;
}

bool ReadIdentifier(const std::string& s, size_t& i, std::string& out)
{
	SkipSpace(s, i);
	const size_t start = i;
	while (i < s.size() && (std::isalnum(uint8_t(s[i])) || s[i] == '_'))
		++i;
	out.assign(s, start, i - start);
	return !out.empty() && !std::isdigit(uint8_t(out[0]));
}

bool Expect(const std::string& s, size_t& i, const char* token)
{
	SkipSpace(s, i);
	const size_t n = std::strlen(token);
	if (s.compare(i, n, token) != 0)
		return false;
	i += n;
	return true;
}

// glslang 12 does not know the vk::image_format attribute: take it out of the text (blanked
// so line and column numbers stay) and remember which declaration it names.
bool ExtractImageFormats(std::string& text, std::vector<FImageFormatRequest>& requests, std::string& error)
{
	size_t searchFrom = 0;
	for (;;)
	{
		const size_t open = text.find("[[", searchFrom);
		if (open == std::string::npos)
			return true;
		size_t i = open + 2;
		std::string ns, name;
		if (!ReadIdentifier(text, i, ns) || ns != "vk" || !Expect(text, i, "::") || !ReadIdentifier(text, i, name) ||
			name != "image_format")
		{
			searchFrom = open + 2;
			continue;
		}
		FImageFormatRequest request;
		if (!Expect(text, i, "(") || !Expect(text, i, "\""))
		{
			error = "vk::image_format expects a quoted format name";
			return false;
		}
		const size_t formatEnd = text.find('"', i);
		if (formatEnd == std::string::npos)
		{
			error = "vk::image_format expects a quoted format name";
			return false;
		}
		request.FormatName.assign(text, i, formatEnd - i);
		i = formatEnd + 1;
		if (!Expect(text, i, ")") || !Expect(text, i, "]]"))
		{
			error = "vk::image_format attribute is not closed";
			return false;
		}
		for (size_t k = open; k < i; ++k)
			if (text[k] != '\n')
				text[k] = ' ';

		// The declaration: [qualifiers] RWTexture...<element> Name
		size_t j = i;
		std::string word;
		while (ReadIdentifier(text, j, word) && word.rfind("RW", 0) != 0)
		{
		}
		if (word.rfind("RW", 0) != 0)
		{
			error = "vk::image_format must precede a RWTexture or RWBuffer declaration";
			return false;
		}
		SkipSpace(text, j);
		if (j < text.size() && text[j] == '<')
		{
			const size_t close = text.find('>', j);
			if (close == std::string::npos)
			{
				error = "vk::image_format: unterminated element type";
				return false;
			}
			j = close + 1;
		}
		if (!ReadIdentifier(text, j, request.VariableName))
		{
			error = "vk::image_format must precede a RWTexture or RWBuffer declaration";
			return false;
		}
		requests.push_back(request);
		searchFrom = i;
	}
}

// Routes glslang's include requests to the caller's ID3DInclude.
class FIncluder final : public glslang::TShader::Includer
{
public:
	FIncluder(ID3DInclude* handler, std::vector<FImageFormatRequest>& requests, std::string& error)
		: Handler(handler), Requests(requests), Error(error)
	{
	}

	IncludeResult* includeLocal(const char* headerName, const char* includerName, size_t depth) override
	{
		IncludeResult* result = Open(D3D_INCLUDE_LOCAL, headerName, includerName);
		LastFailedLocal = result ? std::string() : std::string(headerName);
		return result;
	}
	IncludeResult* includeSystem(const char* headerName, const char* includerName, size_t depth) override
	{
		// A quoted include that the handler refused locally is not asked for a second time.
		if (!LastFailedLocal.empty() && LastFailedLocal == headerName)
		{
			LastFailedLocal.clear();
			return nullptr;
		}
		return Open(D3D_INCLUDE_SYSTEM, headerName, includerName);
	}
	void releaseInclude(IncludeResult* result) override
	{
		if (result == nullptr)
			return;
		auto* file = static_cast<FOpenFile*>(result->userData);
		Opened.erase(file->Name);
		Handler->Close(file->HandlerData);
		delete file;
		delete result;
	}

private:
	// One include while glslang reads it: the handler's buffer stays open (D3D hands it to
	// nested includes as their parent data) and our copy is what glslang reads.
	struct FOpenFile
	{
		std::string Name;
		std::string Text;
		LPCVOID HandlerData;
	};

	IncludeResult* Open(D3D_INCLUDE_TYPE type, const char* headerName, const char* includerName)
	{
		if (Handler == nullptr || Handler == D3D_COMPILE_STANDARD_FILE_INCLUDE || headerName == nullptr)
			return nullptr;
		const void* parentData = nullptr;
		if (includerName != nullptr)
		{
			auto parent = Opened.find(includerName);
			if (parent != Opened.end())
				parentData = parent->second;
		}
		LPCVOID data = nullptr;
		UINT bytes = 0;
		if (FAILED(Handler->Open(type, headerName, parentData, &data, &bytes)))
			return nullptr;
		if (data == nullptr && bytes != 0)
		{
			Handler->Close(data);
			return nullptr;
		}
		auto* file = new FOpenFile { headerName, std::string(static_cast<const char*>(data), bytes), data };
		file->Text.resize(std::strlen(file->Text.c_str()));
		if (!ExtractImageFormats(file->Text, Requests, Error))
		{
			Handler->Close(data);
			delete file;
			return nullptr;
		}
		Opened[headerName] = data;
		return new IncludeResult(headerName, file->Text.data(), file->Text.size(), file);
	}

	ID3DInclude* Handler;
	std::vector<FImageFormatRequest>& Requests;
	std::string& Error;
	std::map<std::string, const void*> Opened;
	std::string LastFailedLocal;
};

// glslang writes "ERROR: name:12: message"; D3D writes "name(12): error: message".
std::string FormatLog(const std::string& log)
{
	std::istringstream in(log);
	std::string line, out;
	while (std::getline(in, line))
	{
		if (line.empty())
			continue;
		std::string severity;
		std::string rest = line;
		if (line.rfind("ERROR: ", 0) == 0)
		{
			severity = "error";
			rest = line.substr(7);
		}
		else if (line.rfind("WARNING: ", 0) == 0)
		{
			severity = "warning";
			rest = line.substr(9);
		}
		// rest: "<file>:<line>: <message>" when a location is known.
		const size_t colon = rest.find(':');
		const size_t colon2 = colon == std::string::npos ? std::string::npos : rest.find(':', colon + 1);
		bool located = colon2 != std::string::npos && colon2 > colon + 1;
		for (size_t k = colon + 1; located && k < colon2; ++k)
			located = std::isdigit(uint8_t(rest[k])) != 0;
		if (located && !severity.empty())
		{
			std::string message = rest.substr(colon2 + 1);
			if (!message.empty() && message[0] == ' ')
				message.erase(0, 1);
			out += rest.substr(0, colon) + "(" + rest.substr(colon + 1, colon2 - colon - 1) + "): " + severity + ": " +
				message + "\n";
		}
		else if (!severity.empty())
			out += severity + ": " + rest + "\n";
		else
			out += line + "\n";
	}
	return out;
}

// What the SPIR-V no longer shows: resources declared without an array size (T name[]:
// glslang sizes them from the indices it sees when it links, D3D reports a bind count of 0),
// and bool members of constant buffers, tbuffers and the elements of structured buffers
// (glslang stores them as uint). The syntax tree glslang prints for the parsed, not yet
// linked shader (EShMsgAST) still has both, among its linker objects, one a line:
//   0:?     'T' (layout( binding=5) uniform unsized 3-element array of texture2DArray)
//   0:?     'anon@0' (layout( binding=0 row_major std140) uniform block{layout( row_major std140)
//           uniform bool Flip, layout( row_major std140) uniform 2-component vector of float X})
//   0:?     'F' (layout( binding=0 row_major std430) readonly buffer block{layout( row_major
//           std430) buffer unsized 1-element array of 2-component vector of bool @data})
// A constant buffer or tbuffer without an instance name is 'anon@N' there and unnamed in the
// SPIR-V; its members' names are global, so the name alone tells them apart.
void ReadLinkerObjects(const char* tree, FSpirvHlslInfo& info)
{
	std::istringstream in(tree ? tree : "");
	std::string line;
	bool objects = false;
	while (std::getline(in, line))
	{
		if (!objects)
		{
			objects = line.find(" Linker Objects") != std::string::npos;
			continue;
		}
		const size_t open = line.find('\'');
		const size_t close = open == std::string::npos ? open : line.find('\'', open + 1);
		if (close == std::string::npos)
			break;
		std::string name = line.substr(open + 1, close - open - 1);
		// The object's qualifiers and outer array size come before any member list.
		const size_t members = line.find('{', close);
		std::istringstream words(line.substr(close + 1, members == std::string::npos ? members : members - close - 1));
		std::string word;
		bool resource = false, unsized = false;
		while (words >> word)
		{
			resource = resource || word == "uniform" || word == "buffer";
			unsized = unsized || word == "unsized";
		}
		if (resource && unsized)
			info.UnboundedArrays.insert(name);
		if (!resource || members == std::string::npos || members < close + 6 || line.compare(members - 5, 5, "block") != 0)
			continue;
		if (name.rfind("anon@", 0) == 0)
			name.clear();
		// The members, split at the commas outside nested structures: "<type> <name>", where
		// the type of a bool, a bool vector or an array of them ends in "bool".
		std::set<std::string>& bools = info.BoolMembers[name];
		int depth = 0;
		std::string member;
		for (size_t k = members + 1; k < line.size(); ++k)
		{
			const char c = line[k];
			depth += (c == '{' || c == '(') - (c == '}' || c == ')');
			if (depth >= 0 && !(depth == 0 && c == ','))
			{
				member += c;
				continue;
			}
			std::istringstream memberWords(member);
			std::string previous, last;
			while (memberWords >> word)
				previous = std::exchange(last, word);
			if (previous == "bool")
				bools.insert(last);
			member.clear();
			if (depth < 0)
				break;
		}
	}
}

std::once_flag GlslangInit;
std::mutex CompileMutex;

HRESULT Fail(HRESULT hr, const std::string& message, ID3DBlob** errors)
{
	if (errors != nullptr)
		CreateBlobFromBytes(message.c_str(), message.size() + 1, errors);
	return hr;
}

// glslang accepts some HLSL it cannot translate (an element of an array of structured
// buffers handed to a function, for one) and writes SPIR-V that no driver may be given, and
// that some tools and drivers crash on. Such output is a compile error with the validator's
// reason.
bool ValidateOutput(const std::vector<uint32_t>& spirv, std::string& error)
{
	spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_3);
	std::string reason;
	tools.SetMessageConsumer([&reason](spv_message_level_t level, const char*, const spv_position_t&, const char* message) {
		if (level <= SPV_MSG_ERROR && reason.empty() && message != nullptr)
			reason = message;
	});
	spvtools::ValidatorOptions options;
	options.SetRelaxBlockLayout(true);
	options.SetUniformBufferStandardLayout(true);
	// Constant buffers follow HLSL packing, which needs scalar block layout.
	options.SetScalarBlockLayout(true);
	if (tools.Validate(spirv.data(), spirv.size(), options))
		return true;
	const size_t end = reason.find('\n');
	error = "error: this shader uses a construct the HLSL front end cannot translate (invalid SPIR-V: " +
		reason.substr(0, end) + ")\n";
	return false;
}

// The refusal of a shader that keeps a texture or sampler in a variable Vulkan cannot take,
// at the assignment that keeps it: found in the module written again with line information.
std::string OpaqueLocalError(const glslang::TIntermediate& intermediate, const glslang::SpvOptions& options)
{
	glslang::SpvOptions lined = options;
	lined.generateDebugInfo = true;
	std::vector<uint32_t> spirv;
	spv::SpvBuildLogger logger;
	glslang::GlslangToSpv(intermediate, spirv, &logger, &lined);
	const std::string reason = "this texture or sampler variable may name more than one resource (it is assigned "
							   "again, or filled in parts), which Vulkan cannot express: use the resource itself\n";
	FSpirvSourceLocation where;
	if (!LocateOpaqueLocal(spirv, where))
		return "error: " + reason;
	return where.File + "(" + std::to_string(where.Line) + "): error: " +
		(where.Function.empty() ? std::string() : "in '" + where.Function + "': ") + reason;
}

bool CheckRegisterRanges(const FShaderContainer& container, std::string& error)
{
	for (const FShaderResourceInfo& res : container.Resources)
	{
		uint32_t count = 0;
		switch (res.RegisterClass)
		{
		case 'b': count = kShaderRegisterCountCBuffer; break;
		case 's': count = kShaderRegisterCountSampler; break;
		case 'u': count = kShaderRegisterCountUAV; break;
		default: count = kShaderRegisterCountTexture; break;
		}
		const uint32_t last = res.BindPoint + (res.BindCount ? res.BindCount : 1) - 1;
		if (res.BindPoint >= count || last >= count)
		{
			error = "error: register " + std::string(1, res.RegisterClass) + std::to_string(last) + " of '" +
				res.Name + "' is out of range (" + res.RegisterClass + "0 to " + res.RegisterClass +
				std::to_string(count - 1) + ")\n";
			return false;
		}
	}
	return true;
}
} // namespace

HRESULT WINAPI D3DCompile(LPCVOID pSrcData, SIZE_T SrcDataSize, LPCSTR pSourceName, const D3D_SHADER_MACRO* pDefines,
	ID3DInclude* pInclude, LPCSTR pEntrypoint, LPCSTR pTarget, UINT Flags1, UINT Flags2, ID3DBlob** ppCode,
	ID3DBlob** ppErrorMsgs)
{
	if (ppCode)
		*ppCode = nullptr;
	if (ppErrorMsgs)
		*ppErrorMsgs = nullptr;
	if (pSrcData == nullptr && SrcDataSize != 0)
		return E_INVALIDARG;

	FTarget target;
	if (!ParseTarget(pTarget, target))
		return Fail(E_FAIL, std::string("error: invalid target '") + (pTarget ? pTarget : "") + "'\n", ppErrorMsgs);
	if (!IsIdentifier(pEntrypoint))
		return Fail(E_FAIL, "error: invalid entry point name\n", ppErrorMsgs);

	std::string preamble;
	for (const D3D_SHADER_MACRO* macro = pDefines; macro && macro->Name; ++macro)
	{
		if (!IsIdentifier(macro->Name))
			return Fail(E_FAIL, std::string("error: invalid macro name '") + macro->Name + "'\n", ppErrorMsgs);
		std::string value = macro->Definition ? macro->Definition : "1";
		for (char& c : value)
			if (c == '\n' || c == '\r')
				c = ' ';
		preamble += "#define " + std::string(macro->Name) + " " + value + "\n";
	}
	if (Flags1 & D3DCOMPILE_PACK_MATRIX_ROW_MAJOR)
		preamble += "#pragma pack_matrix(row_major)\n";

	std::string source(static_cast<const char*>(pSrcData), SrcDataSize);
	// D3D stops at an embedded terminator; so does the text we hand on.
	source.resize(std::strlen(source.c_str()));
	std::vector<FImageFormatRequest> formatRequests;
	std::string extractError;
	if (!ExtractImageFormats(source, formatRequests, extractError))
		return Fail(E_FAIL, std::string(pSourceName ? pSourceName : "") + ": error: " + extractError + "\n", ppErrorMsgs);

	std::call_once(GlslangInit, [] { glslang::InitializeProcess(); });
	std::lock_guard<std::mutex> lock(CompileMutex);

	glslang::TShader shader(target.Language);
	const char* sourceText = source.c_str();
	const int sourceLength = int(source.size());
	const char* sourceName = pSourceName ? pSourceName : "";
	shader.setStringsWithLengthsAndNames(&sourceText, &sourceLength, &sourceName, 1);
	shader.setPreamble(preamble.c_str());
	shader.setEntryPoint(pEntrypoint);
	shader.setSourceEntryPoint(pEntrypoint);
	shader.setEnvInput(glslang::EShSourceHlsl, target.Language, glslang::EShClientVulkan, 100);
	shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_1);
	shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
	shader.setEnvTargetHlslFunctionality1();
	shader.setHlslIoMapping(true);
	// Storage images without vk::image_format take the bound view's format (Unknown), not one
	// guessed from the element type that most views would not have.
	shader.setNoStorageFormat(true);
	shader.setAutoMapBindings(true);
	shader.setAutoMapLocations(true);
	shader.setShiftBinding(glslang::EResUbo, kShaderBindingBaseCBuffer);
	shader.setShiftBinding(glslang::EResSampler, kShaderBindingBaseSampler);
	shader.setShiftBinding(glslang::EResUav, kShaderBindingBaseUAV);
	shader.setShiftBinding(glslang::EResSsbo, kShaderBindingBaseUAV);
	shader.setShiftBinding(glslang::EResImage, kShaderBindingBaseUAV);
	shader.setShiftBinding(glslang::EResTexture, kShaderBindingBaseTexture);

	const EShMessages messages =
		EShMessages(EShMsgSpvRules | EShMsgVulkanRules | EShMsgReadHlsl | EShMsgHlslOffsets);
	FIncluder includer(pInclude, formatRequests, extractError);
	// The syntax tree goes to the debug log, apart from the messages.
	const bool parsed =
		shader.parse(GetDefaultResources(), 100, false, EShMessages(messages | EShMsgAST), includer);
	std::string log = shader.getInfoLog();
	if (!extractError.empty())
		return Fail(E_FAIL, FormatLog(log) + "error: " + extractError + "\n", ppErrorMsgs);
	if (!parsed)
		return Fail(E_FAIL, FormatLog(log), ppErrorMsgs);

	FSpirvHlslInfo treeInfo;
	ReadLinkerObjects(shader.getInfoDebugLog(), treeInfo);
	glslang::TProgram program;
	program.addShader(&shader);
	if (!program.link(messages) || !program.mapIO())
		return Fail(E_FAIL, FormatLog(log + program.getInfoLog()), ppErrorMsgs);

	FShaderContainer container;
	container.Stage = target.Stage;
	container.ShaderModel = target.ShaderModel;
	container.EntryPoint = pEntrypoint;
	spv::SpvBuildLogger spvLogger;
	glslang::SpvOptions options;
	// No legalisation: it crashes on structured buffers handed to functions (elements of an
	// array of them in a loop), and drops unused inputs D3D still reports. What it would
	// have made legal is refused by ValidateOutput instead.
	options.disableOptimizer = true;
	glslang::GlslangToSpv(*program.getIntermediate(target.Language), container.Spirv, &spvLogger, &options);
	const std::string spvMessages = spvLogger.getAllMessages();
	if (container.Spirv.empty())
		return Fail(E_FAIL, FormatLog(log) + spvMessages, ppErrorMsgs);

	// glslang copies a texture handed to a function into a variable, which Vulkan forbids and
	// drivers crash on (not every validator says so): inlined away, or refused at its line.
	if (!LegaliseOpaqueLocals(container.Spirv))
		return Fail(E_FAIL, FormatLog(log) + OpaqueLocalError(*program.getIntermediate(target.Language), options),
			ppErrorMsgs);
	FSpirvHlslInfo hlslInfo = StripHlslDecorations(container.Spirv);
	PackConstantBuffersAsHlsl(container.Spirv);
	hlslInfo.UnboundedArrays = std::move(treeInfo.UnboundedArrays);
	hlslInfo.BoolMembers = std::move(treeInfo.BoolMembers);
	for (const FImageFormatRequest& request : formatRequests)
	{
		const uint32_t spirvFormat = SpirvImageFormatFromName(request.FormatName);
		if (spirvFormat == 0)
			return Fail(E_FAIL, "error: vk::image_format: unknown format '" + request.FormatName + "'\n", ppErrorMsgs);
		hlslInfo.ImageFormats[request.VariableName] = spirvFormat;
	}
	std::string error;
	// Validated before reflection reads it: SPIRV-Cross expects valid modules.
	if (!ValidateOutput(container.Spirv, error) || !ReflectSpirv(container, hlslInfo, error) ||
		!CheckRegisterRanges(container, error))
		return Fail(E_FAIL, FormatLog(log) + error, ppErrorMsgs);

	std::vector<uint8_t> bytes = WriteShaderContainer(container);
	if (ppErrorMsgs != nullptr && !log.empty())
	{
		const std::string warnings = FormatLog(log);
		if (!warnings.empty())
			CreateBlobFromBytes(warnings.c_str(), warnings.size() + 1, ppErrorMsgs);
	}
	if (ppCode == nullptr)
		return S_OK;
	return CreateBlobFromBytes(bytes.data(), bytes.size(), ppCode);
}
